// Feeds arbitrary bytes to the model loader and draws whatever it accepts: from a view that
// fits the whole model, and from eyes a hair above some of its triangles, looking along them at
// a grazing angle, where texture coordinates change fastest from pixel to pixel. Build with the
// fuzz preset (clang, ASan, UBSan).
#include <lumvex/world/model.h>
#include <lumvex/core/renderer.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace lumvex;

// The camera at `eye` looking along `direction` (any length but zero).
Camera looking(Vec3 eye, Vec3 direction, float nearPlane)
{
    const Vec3 d = normalize(direction);
    Camera camera;
    camera.eye = eye;
    camera.pitchDegrees = degrees(std::asin(std::clamp(d.y, -1.0f, 1.0f)));
    camera.yawDegrees = degrees(std::atan2(-d.z, d.x));
    camera.nearPlane = nearPlane;
    return camera;
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    const std::optional<Model> model = Model::fromMemory(std::span<const std::uint8_t>(data, size), error);
    if (!model)
        return 0;
    std::vector<Mat4> world;
    model->nodeTransforms(model->walkAnimation(), 0.37f, world);

    struct Placed {
        const TriangleMesh* mesh;
        const Mat4* transform;
    };
    std::vector<Placed> placed;
    for (int n : model->sceneNodes())
        for (int m : model->nodes()[std::size_t(n)].meshes)
            placed.push_back({&model->meshes()[std::size_t(m)], &world[std::size_t(n)]});
    if (placed.empty())
        return 0;

    std::vector<Camera> cameras;
    const Aabb box = model->restBounds();
    const Vec3 centre = (box.min + box.max) * 0.5f;
    const float radius = std::max(length(box.max - box.min) * 0.5f, 0.01f);
    cameras.push_back(looking(centre + Vec3{0.3f, 0.4f, 1.0f} * (1.6f * radius), {-0.3f, -0.4f, -1.0f}, 1.0f));

    // Close views over the first triangle of the first mesh and one picked by the input.
    const Placed& first = placed.front();
    const std::size_t triangles = first.mesh->indices.size() / 3;
    for (std::size_t t : {std::size_t(0), triangles > 1 ? std::size_t(data[size / 2]) % triangles : std::size_t(0)}) {
        if (t >= triangles)
            break;
        const std::uint32_t* index = &first.mesh->indices[3 * t];
        if (index[0] >= first.mesh->vertices.size() || index[1] >= first.mesh->vertices.size()
            || index[2] >= first.mesh->vertices.size())
            __builtin_trap(); // the loader checks every index
        Vec3 p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = first.transform->transformPoint(first.mesh->vertices[index[k]].position);
        const Vec3 along = normalize(p[1] - p[0]);
        const Vec3 normal = normalize(cross(p[1] - p[0], p[2] - p[0]));
        if (!finite(along) || !finite(normal) || length(normal) < 0.5f)
            continue;
        const Vec3 middle = (p[0] + p[1] + p[2]) / 3.0f;
        // 85 degrees from the normal: five degrees above the surface.
        const Vec3 grazing = along * 0.996f - normal * 0.087f;
        // From 0.05 to 0.5 units above it, as the input has it.
        const float height = 0.05f + 0.45f * float(data[size - 1]) / 255.0f;
        cameras.push_back(looking(middle + normal * height - along * 2.0f, grazing, t == 0 ? 1.0f : 0.05f));
    }

    Renderer renderer;
    Image target;
    target.width = 32;
    target.height = 24;
    RenderOptions options;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        options.bilinearFilter = i != 1;
        options.fog = i != 2;
        options.lowResMips = i == 0;
        renderer.beginFrame(target, cameras[i], options, makePixel(0, 0, 0));
        for (const Placed& p : placed)
            renderer.drawMesh(*p.mesh, *p.transform, MeshLighting{});
    }
    if (target.pixels.size() != std::size_t(target.width) * std::size_t(target.height))
        __builtin_trap();
    return 0;
}
