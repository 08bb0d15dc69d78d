// makeavatar: writes the partner's avatar, a low-poly human figure, as a glTF 2.0 binary.
//
//   makeavatar OUTPUT
//
// Model space as every actor model uses it: Y up, the feet on y = 0, the front (face, shirt
// buttons, toes) towards +Z, one unit about two inches. The figure is 32 units tall with the
// eyes at 28. Head, arms and legs are nodes of their own, pivoting at the neck, the shoulders
// and the hips, and the animation "Walk" swings arms and legs in a one-second loop. Colours
// are vertex colours, so the file needs no texture.

#include <lumvex/core/math.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

using lumvex::Vec3;
using json = nlohmann::json;
using Color = std::array<std::uint8_t, 4>;

constexpr float Pi = std::numbers::pi_v<float>;

const Color Skin{224, 172, 130, 255};
const Color Hair{70, 40, 25, 255};
const Color Shirt{178, 44, 58, 255};
const Color Trousers{40, 52, 96, 255};
const Color Shoes{58, 38, 28, 255};
const Color Belt{28, 28, 28, 255};
const Color White{245, 245, 240, 255};
const Color Pupil{30, 34, 70, 255};
const Color Lips{170, 62, 62, 255};

// One mesh of the figure, wound counter-clockwise seen from outside.
struct Part {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<Color> colors;
    std::vector<std::uint16_t> indices;

    std::uint16_t vertex(Vec3 p, Vec3 n, Color c)
    {
        positions.push_back(p);
        normals.push_back(lumvex::normalize(n));
        colors.push_back(c);
        return std::uint16_t(positions.size() - 1);
    }

    void triangle(std::uint16_t a, std::uint16_t b, std::uint16_t c) { indices.insert(indices.end(), {a, b, c}); }

    void box(Vec3 lo, Vec3 hi, Color color)
    {
        struct Face {
            Vec3 n, a, b, c, d;
        };
        const Face faces[] = {
            {{0, 0, 1}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}},
            {{0, 0, -1}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}},
            {{1, 0, 0}, {hi.x, lo.y, hi.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}},
            {{-1, 0, 0}, {lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {lo.x, hi.y, lo.z}},
            {{0, 1, 0}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}},
            {{0, -1, 0}, {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}},
        };
        for (const Face& f : faces) {
            const std::uint16_t a = vertex(f.a, f.n, color), b = vertex(f.b, f.n, color);
            const std::uint16_t c = vertex(f.c, f.n, color), d = vertex(f.d, f.n, color);
            triangle(a, b, c);
            triangle(a, c, d);
        }
    }

    // An upright tube from y0 to y1 around (cx, cz), elliptic (radii along X and Z) and
    // tapering from the bottom radii to the top ones, closed at both ends.
    void tube(float cx, float cz, float y0, float y1, float rx0, float rz0, float rx1, float rz1, int segments, Color color)
    {
        std::vector<std::uint16_t> bottom, top;
        const float slope = ((rx0 + rz0) - (rx1 + rz1)) / 2 / (y1 - y0);
        for (int j = 0; j <= segments; ++j) {
            const float phi = 2 * Pi * float(j) / float(segments);
            const float c = std::cos(phi), s = -std::sin(phi);
            const Vec3 n{c / ((rx0 + rx1) / 2), slope, s / ((rz0 + rz1) / 2)};
            bottom.push_back(vertex({cx + rx0 * c, y0, cz + rz0 * s}, n, color));
            top.push_back(vertex({cx + rx1 * c, y1, cz + rz1 * s}, n, color));
        }
        for (int j = 0; j < segments; ++j) {
            triangle(bottom[j], bottom[j + 1], top[j + 1]);
            triangle(bottom[j], top[j + 1], top[j]);
        }
        const std::uint16_t topCentre = vertex({cx, y1, cz}, {0, 1, 0}, color);
        const std::uint16_t bottomCentre = vertex({cx, y0, cz}, {0, -1, 0}, color);
        std::vector<std::uint16_t> topRim, bottomRim;
        for (int j = 0; j <= segments; ++j) {
            topRim.push_back(vertex(positions[top[j]], {0, 1, 0}, color));
            bottomRim.push_back(vertex(positions[bottom[j]], {0, -1, 0}, color));
        }
        for (int j = 0; j < segments; ++j) {
            triangle(topCentre, topRim[j], topRim[j + 1]);
            triangle(bottomCentre, bottomRim[j + 1], bottomRim[j]);
        }
    }

    // An ellipsoid around `centre`, from its top down to the polar angle `thetaMax` (pi: whole).
    void ellipsoid(Vec3 centre, Vec3 r, int rings, int segments, Color color, float thetaMax = Pi)
    {
        std::vector<std::vector<std::uint16_t>> grid;
        for (int i = 0; i <= rings; ++i) {
            const float theta = thetaMax * float(i) / float(rings);
            std::vector<std::uint16_t> row;
            for (int j = 0; j <= segments; ++j) {
                const float phi = 2 * Pi * float(j) / float(segments);
                const Vec3 unit{std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi)};
                const Vec3 p = centre + lumvex::mul(unit, r);
                row.push_back(vertex(p, {unit.x / r.x, unit.y / r.y, unit.z / r.z}, color));
            }
            grid.push_back(std::move(row));
        }
        for (int i = 0; i < rings; ++i)
            for (int j = 0; j < segments; ++j) {
                const std::uint16_t tj = grid[i][j], tk = grid[i][j + 1];
                const std::uint16_t bj = grid[i + 1][j], bk = grid[i + 1][j + 1];
                // The top ring of a cap, and the bottom ring of a whole ellipsoid, are one point.
                const bool topPole = i == 0;
                const bool bottomPole = i + 1 == rings && thetaMax >= Pi - 1e-4f;
                if (!bottomPole)
                    triangle(bj, bk, tk);
                if (!topPole)
                    triangle(bj, tk, tj);
            }
    }
};

Part torso()
{
    Part p;
    p.tube(0, 0, 13.0f, 15.0f, 4.3f, 2.6f, 4.5f, 2.7f, 12, Trousers); // seat
    p.tube(0, 0, 15.0f, 15.9f, 4.6f, 2.8f, 4.6f, 2.8f, 12, Belt);
    p.tube(0, 0, 15.9f, 25.2f, 4.5f, 2.7f, 5.2f, 2.9f, 12, Shirt);
    p.ellipsoid({0, 25.2f, 0}, {5.2f, 1.0f, 2.9f}, 3, 12, Shirt, Pi / 2); // shoulders
    p.tube(0, 0, 25.6f, 27.0f, 1.3f, 1.3f, 1.2f, 1.2f, 8, Skin);          // neck
    for (float y : {17.5f, 20.0f, 22.5f})                                   // buttons down the front
        p.box({-0.4f, y - 0.4f, 2.75f}, {0.4f, y + 0.4f, 3.25f}, White);
    p.box({-1.6f, 15.1f, 2.7f}, {1.6f, 15.8f, 3.0f}, {200, 170, 60, 255}); // buckle
    return p;
}

// The head hangs from the neck node at y = 26.5; eyes at 28.2 and the crown at 32.2 in model space.
Part head()
{
    Part p;
    p.ellipsoid({0, 2.0f, 0}, {2.9f, 3.4f, 3.1f}, 10, 14, Skin);
    p.ellipsoid({0, 2.15f, -0.2f}, {3.15f, 3.55f, 3.35f}, 6, 14, Hair, Pi * 0.42f);  // crown of the hair
    p.ellipsoid({0, 1.4f, -1.0f}, {3.0f, 3.2f, 2.5f}, 8, 14, Hair, Pi * 0.8f);      // back of the hair
    for (float x : {-1.1f, 1.1f}) {
        p.ellipsoid({x, 1.7f, 2.65f}, {0.6f, 0.45f, 0.35f}, 4, 8, White);
        p.ellipsoid({x, 1.7f, 2.95f}, {0.28f, 0.28f, 0.15f}, 3, 6, Pupil);
        p.box({x - 0.65f, 2.45f, 2.55f}, {x + 0.65f, 2.7f, 2.95f}, Hair);          // brows
    }
    p.ellipsoid({0, 0.9f, 3.05f}, {0.4f, 0.7f, 0.5f}, 4, 8, {210, 150, 112, 255});  // nose
    p.box({-0.8f, -0.05f, 2.55f}, {0.8f, 0.25f, 2.9f}, Lips);
    return p;
}

// An arm hangs from the shoulder pivot; the hand ends 12.5 below it.
Part arm()
{
    Part p;
    p.ellipsoid({0, -0.3f, 0}, {1.5f, 1.3f, 1.5f}, 5, 10, Shirt);
    p.tube(0, 0, -6.0f, -0.3f, 1.15f, 1.15f, 1.45f, 1.45f, 10, Shirt);
    p.tube(0, 0, -11.0f, -6.0f, 0.95f, 0.95f, 1.1f, 1.1f, 10, Skin);
    p.ellipsoid({0, -11.7f, 0.1f}, {0.9f, 1.3f, 0.8f}, 5, 8, Skin);
    return p;
}

// A leg hangs from the hip pivot at y = 14.5; the shoe sole is the figure's lowest point (y = 0).
Part leg()
{
    Part p;
    p.tube(0, 0, -13.0f, 0.0f, 1.3f, 1.4f, 2.0f, 2.2f, 10, Trousers);
    p.box({-1.4f, -14.5f, -1.7f}, {1.4f, -12.7f, 3.4f}, Shoes);
    p.ellipsoid({0, -12.9f, 3.3f}, {1.4f, 0.9f, 0.9f}, 3, 8, Shoes, Pi / 2); // round toe cap
    return p;
}

// Every triangle must face the way its vertex normals point, or the renderer would cull the
// figure's outside and draw its inside.
bool windingAgreesWithNormals(const Part& part)
{
    for (std::size_t i = 0; i + 2 < part.indices.size(); i += 3) {
        const std::uint16_t a = part.indices[i], b = part.indices[i + 1], c = part.indices[i + 2];
        const Vec3 face = lumvex::cross(part.positions[b] - part.positions[a], part.positions[c] - part.positions[a]);
        if (lumvex::length(face) < 1e-6f)
            continue;
        const Vec3 n = part.normals[a] + part.normals[b] + part.normals[c];
        if (lumvex::dot(face, n) <= 0)
            return false;
    }
    return true;
}

class GlbWriter {
public:
    json doc = json::object();
    std::vector<std::uint8_t> bin;

    GlbWriter()
    {
        doc["asset"] = {{"version", "2.0"}, {"generator", "Vellomir makeavatar"}};
        for (const char* key : {"accessors", "bufferViews", "meshes", "nodes", "materials", "animations"})
            doc[key] = json::array();
    }

    // Appends raw bytes as a buffer view of their own; returns the view's index.
    std::size_t view(const void* data, std::size_t size, int target)
    {
        while (bin.size() % 4)
            bin.push_back(0);
        json v = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
        if (target)
            v["target"] = target;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bin.insert(bin.end(), bytes, bytes + size);
        doc["bufferViews"].push_back(v);
        return doc["bufferViews"].size() - 1;
    }

    std::size_t accessor(std::size_t view, int componentType, std::size_t count, const char* type, bool normalized = false)
    {
        json a = {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
        if (normalized)
            a["normalized"] = true;
        doc["accessors"].push_back(a);
        return doc["accessors"].size() - 1;
    }

    std::size_t floats(const std::vector<float>& values, int components, const char* type, int target, bool bounds)
    {
        const std::size_t count = values.size() / std::size_t(components);
        const std::size_t a = accessor(view(values.data(), values.size() * sizeof(float), target), 5126, count, type);
        if (bounds) {
            json lo = json::array(), hi = json::array();
            for (int c = 0; c < components; ++c) {
                float mn = values[std::size_t(c)], mx = mn;
                for (std::size_t i = 0; i < count; ++i) {
                    mn = std::min(mn, values[i * std::size_t(components) + std::size_t(c)]);
                    mx = std::max(mx, values[i * std::size_t(components) + std::size_t(c)]);
                }
                lo.push_back(mn);
                hi.push_back(mx);
            }
            doc["accessors"][a]["min"] = lo;
            doc["accessors"][a]["max"] = hi;
        }
        return a;
    }

    std::size_t mesh(const std::string& name, const Part& part)
    {
        std::vector<float> pos, nrm;
        for (std::size_t i = 0; i < part.positions.size(); ++i) {
            pos.insert(pos.end(), {part.positions[i].x, part.positions[i].y, part.positions[i].z});
            nrm.insert(nrm.end(), {part.normals[i].x, part.normals[i].y, part.normals[i].z});
        }
        const std::size_t p = floats(pos, 3, "VEC3", 34962, true);
        const std::size_t n = floats(nrm, 3, "VEC3", 34962, false);
        const std::size_t c = accessor(view(part.colors.data(), part.colors.size() * 4, 34962), 5121, part.colors.size(), "VEC4", true);
        const std::size_t i = accessor(view(part.indices.data(), part.indices.size() * 2, 34963), 5123, part.indices.size(), "SCALAR");
        json prim = {{"attributes", {{"POSITION", p}, {"NORMAL", n}, {"COLOR_0", c}}}, {"indices", i}, {"material", 0}, {"mode", 4}};
        doc["meshes"].push_back({{"name", name}, {"primitives", json::array({prim})}});
        return doc["meshes"].size() - 1;
    }

    std::vector<std::uint8_t> finish()
    {
        while (bin.size() % 4)
            bin.push_back(0);
        doc["buffers"] = json::array({{{"byteLength", bin.size()}}});
        std::string text = doc.dump();
        while (text.size() % 4)
            text.push_back(' ');
        std::vector<std::uint8_t> out;
        auto u32 = [&out](std::uint32_t v) {
            for (int s = 0; s < 32; s += 8)
                out.push_back(std::uint8_t(v >> s));
        };
        u32(0x46546C67);
        u32(2);
        u32(std::uint32_t(12 + 8 + text.size() + 8 + bin.size()));
        u32(std::uint32_t(text.size()));
        u32(0x4E4F534A);
        out.insert(out.end(), text.begin(), text.end());
        u32(std::uint32_t(bin.size()));
        u32(0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
        return out;
    }
};

json quaternionAboutX(float degrees)
{
    const float half = lumvex::radians(degrees) / 2;
    return json::array({std::sin(half), 0.0f, 0.0f, std::cos(half)});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeavatar OUTPUT\n");
        return 2;
    }
    const std::vector<std::pair<std::string, Part>> parts = {
        {"Torso", torso()}, {"Head", head()}, {"Arm", arm()}, {"Leg", leg()}};
    std::size_t triangles = 0;
    for (const auto& [name, part] : parts) {
        if (!windingAgreesWithNormals(part)) {
            std::fprintf(stderr, "makeavatar: the %s is wound inside out\n", name.c_str());
            return 1;
        }
        // Arms and legs are drawn twice each, once per side.
        triangles += part.indices.size() / 3 * (name == "Arm" || name == "Leg" ? 2 : 1);
    }

    GlbWriter w;
    w.doc["materials"].push_back({{"name", "Clothes"},
                                  {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}, {"metallicFactor", 0}, {"roughnessFactor", 0.9}}}});
    const std::size_t torsoMesh = w.mesh("Torso", parts[0].second);
    const std::size_t headMesh = w.mesh("Head", parts[1].second);
    const std::size_t armMesh = w.mesh("Arm", parts[2].second);
    const std::size_t legMesh = w.mesh("Leg", parts[3].second);

    // The figure's left is +X: it faces +Z with Y up.
    enum { Root, Body, Head, ArmL, ArmR, LegL, LegR };
    json& nodes = w.doc["nodes"];
    nodes.push_back({{"name", "Zadirova"}, {"children", {Body}}});
    nodes.push_back({{"name", "Body"}, {"mesh", torsoMesh}, {"children", {Head, ArmL, ArmR, LegL, LegR}}, {"translation", {0, 0, 0}}});
    nodes.push_back({{"name", "Head"}, {"mesh", headMesh}, {"translation", {0, 26.5, 0}}});
    nodes.push_back({{"name", "Arm.L"}, {"mesh", armMesh}, {"translation", {5.9, 24.8, 0}}});
    nodes.push_back({{"name", "Arm.R"}, {"mesh", armMesh}, {"translation", {-5.9, 24.8, 0}}});
    nodes.push_back({{"name", "Leg.L"}, {"mesh", legMesh}, {"translation", {2.3, 14.5, 0}}});
    nodes.push_back({{"name", "Leg.R"}, {"mesh", legMesh}, {"translation", {-2.3, 14.5, 0}}});
    w.doc["scenes"] = json::array({{{"nodes", {Root}}}});
    w.doc["scene"] = 0;

    // Walk: one stride a second. A negative turn about X swings a limb forward (+Z); the left
    // leg leads while the right arm does, and the body rises a little as each leg passes under it.
    constexpr int Keys = 9;
    std::vector<float> times;
    for (int k = 0; k < Keys; ++k)
        times.push_back(float(k) / float(Keys - 1));
    const std::size_t input = w.floats(times, 1, "SCALAR", 0, true);
    json animation = {{"name", "Walk"}, {"samplers", json::array()}, {"channels", json::array()}};
    auto channel = [&](int node, const char* path, const std::vector<float>& values, const char* type) {
        const std::size_t output = w.floats(values, std::string(type) == "VEC4" ? 4 : 3, type, 0, false);
        animation["samplers"].push_back({{"input", input}, {"output", output}, {"interpolation", "LINEAR"}});
        animation["channels"].push_back({{"sampler", animation["samplers"].size() - 1}, {"target", {{"node", node}, {"path", path}}}});
    };
    auto swing = [&](int node, float amplitude, float phase) {
        std::vector<float> values;
        for (float t : times)
            for (const json& v : quaternionAboutX(-amplitude * std::cos(2 * Pi * t + phase)))
                values.push_back(v.get<float>());
        channel(node, "rotation", values, "VEC4");
    };
    swing(LegL, 26, 0);
    swing(LegR, 26, Pi);
    swing(ArmL, 20, Pi);
    swing(ArmR, 20, 0);
    std::vector<float> bob;
    for (float t : times)
        bob.insert(bob.end(), {0.0f, 0.35f * std::abs(std::sin(2 * Pi * t)), 0.0f});
    channel(Body, "translation", bob, "VEC3");
    w.doc["animations"].push_back(animation);

    const std::vector<std::uint8_t> glb = w.finish();
    const std::filesystem::path out(argv[1]);
    std::error_code ec;
    if (out.has_parent_path())
        std::filesystem::create_directories(out.parent_path(), ec);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(glb.data()), std::streamsize(glb.size()));
    if (!file) {
        std::fprintf(stderr, "makeavatar: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("makeavatar: %s, %zu triangles drawn, %zu bytes\n", argv[1], triangles,
                glb.size());
    return 0;
}
