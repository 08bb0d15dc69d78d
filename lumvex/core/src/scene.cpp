/*
 * Turns a list of axis-aligned boxes and lights into drawable surfaces with baked lightmaps, and
 * answers light and line-of-sight queries about them at run time. The constructor fixes the order:
 * it collects the solid boxes, derives the lighting for meshes, cuts box faces into surfaces, then
 * bakes one lightmap per surface. Surfaces, lightmaps and box indices are parallel lists that
 * share one index. Surfaces hold raw pointers to textures owned by the stored description and to
 * lightmaps owned by the scene. A built-in courtyard serves as the default description.
 */
#include <lumvex/core/scene.h>

#include <lumvex/core/textures.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumvex {

namespace {

constexpr float MaxPieceSize = 100; // large faces are cut into pieces for culling and sorting

// Bounds are inclusive, so boxes that merely touch count as overlapping. A flat surface lying
// against a box therefore still finds it as a candidate.
bool overlaps(const Aabb& a, const Aabb& b)
{
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y &&
           a.min.z <= b.max.z && a.max.z >= b.min.z;
}

Aabb unite(const Aabb& a, const Aabb& b)
{
    return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)},
            {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)}};
}

Aabb grow(const Aabb& a, float by) { return {a.min - Vec3{by, by, by}, a.max + Vec3{by, by, by}}; }


// A ray with its direction's reciprocal ready for slab tests.
struct Ray {
    // `inverse` holds one over each direction component, so a slab test multiplies instead of
    // dividing.
    Vec3 origin, inverse;

    // The direction is not normalised here. Distances from `hit` come out in multiples of its
    // length, so callers pass unit vectors to get world units.
    Ray(Vec3 o, Vec3 direction) : origin(o)
    {
        // A component near zero would give an infinite reciprocal, and zero times infinity is NaN
        // when the origin lies on a slab plane. A large finite value with the same sign avoids
        // that.
        auto safe = [](float d) { return std::abs(d) < 1e-7f ? (d < 0 ? -1e7f : 1e7f) : 1.0f / d; };
        inverse = {safe(direction.x), safe(direction.y), safe(direction.z)};
    }

    // Entry distance into `box` when the ray meets it before `limit`, else a negative number.
    // A ray that starts inside the box meets it at once.
    float hit(const Aabb& box, float limit) const
    {
        // Each axis gives the span of distances at which the ray is between the box's two planes.
        // `near` keeps the latest entry and `far` the earliest exit over the three axes.
        float t1 = (box.min.x - origin.x) * inverse.x, t2 = (box.max.x - origin.x) * inverse.x;
        float near = std::min(t1, t2), far = std::max(t1, t2);
        t1 = (box.min.y - origin.y) * inverse.y;
        t2 = (box.max.y - origin.y) * inverse.y;
        near = std::max(near, std::min(t1, t2));
        far = std::min(far, std::max(t1, t2));
        t1 = (box.min.z - origin.z) * inverse.z;
        t2 = (box.max.z - origin.z) * inverse.z;
        near = std::max(near, std::min(t1, t2));
        far = std::min(far, std::max(t1, t2));
        // In order: the box lies behind the origin, the three spans have no distance in common, or
        // the entry is at or past the limit.
        if (far < 0 || near > far || near >= limit)
            return -1;
        // From inside the box `near` is negative, so it is raised to 0. That keeps a negative
        // result free to mean a miss, and callers test for `>= 0`.
        return std::max(near, 0.0f);
    }
};

// Stops at the first hit, since a shadow needs just one blocker. The list must already hold each
// box that could matter.
bool blocked(const Ray& ray, float limit, const std::vector<const Aabb*>& boxes)
{
    for (const Aabb* box : boxes)
        if (ray.hit(*box, limit) >= 0)
            return true;
    return false;
}

// Light of 1.0 is stored as 128, which leaves headroom for brighter light: 1.5 becomes 192, and
// anything from about 2.0 up saturates at 255.
Pixel encodeLight(Vec3 light)
{
    auto channel = [](float v) { return int(std::clamp(v * 128.0f + 0.5f, 0.0f, 255.0f)); };
    return makePixel(channel(light.x), channel(light.y), channel(light.z));
}

} // namespace

Scene::Scene() : Scene(courtyard()) {}

// `buildSurfaces` must run before `bake`, which sizes its lightmaps from the finished surface
// list. The description is moved in first because everything after it reads or points into
// `description_`.
Scene::Scene(SceneDescription description) : description_(std::move(description))
{
    for (const SceneBox& box : description_.boxes)
        if (box.solid)
            solids_.push_back(box.bounds);
    for (const SceneLight& light : description_.lights)
        if (light.directional) {
            // Only the first directional light is used for meshes, and `lightingAt` makes the same
            // choice. Without one, the direction and colour keep their default values.
            meshLighting_.towardLight = normalize(light.vector);
            meshLighting_.lightColour = light.colour * 0.85f;
            break;
        }
    meshLighting_.ambient = description_.ambient * 1.15f;
    // A borrowed pointer: `description_` keeps the texture alive, and it is null if the
    // description has no clouds.
    sky_.clouds = description_.clouds.get();
    buildSurfaces();
    bake();
}

std::size_t Scene::lightmapTexels() const
{
    std::size_t n = 0;
    for (const Lightmap& map : lightmaps_)
        n += map.texels.size();
    return n;
}

// The main spawn comes first, so the list is never empty.
std::vector<StartSpot> Scene::startSpots() const
{
    std::vector<StartSpot> spots{{description_.spawnFeet, description_.spawnYaw}};
    spots.insert(spots.end(), description_.startSpots.begin(), description_.startSpots.end());
    return spots;
}

// Starts from the scene-wide mesh lighting, then darkens the ambient part near boxes, scales the
// sun by how much of the body it reaches, and adds nearby point lights to the ambient part.
MeshLighting Scene::lightingAt(Vec3 feet, float height) const
{
    MeshLighting out = meshLighting_;
    // A NaN or infinite position would spread through every distance below, so such a caller gets
    // the unshadowed lighting.
    if (!isFinite(feet))
        return out;
    height = std::clamp(height, 1.0f, 400.0f);
    // The sky's light at the feet, with the baked light's occlusion by nearby boxes.
    constexpr float AoReach = 22, AoStrength = 0.55f;
    // Lifted slightly so that a floor at foot level lies straight below the sample, where `facing`
    // works out as 0.
    const Vec3 ground = feet + Vec3{0, 0.05f, 0};
    float ao = 1;
    if (description_.ambientOcclusion) {
        float occlusion = 0;
        for (const SceneBox& box : description_.boxes) {
            if (box.glows)
                continue;
            const Aabb& b = box.bounds;
            // Clamping the point to the box gives the box's nearest point to it.
            const Vec3 q{std::clamp(ground.x, b.min.x, b.max.x), std::clamp(ground.y, b.min.y, b.max.y),
                         std::clamp(ground.z, b.min.z, b.max.z)};
            const Vec3 d = q - ground;
            const float dist = length(d);
            if (dist >= AoReach || dist <= 1e-4f)
                continue; // the floor under the feet occludes nothing
            // Weights by height: 1 for a box straight overhead, 0.5 for one level with the feet, 0
            // for one straight below.
            const float facing = 0.5f + 0.5f * d.y / dist;
            // A wall level with the feet and 11 units away has nearness 0.5 and facing 0.5, so it
            // adds 0.125 and `ao` becomes about 0.93.
            const float nearness = 1.0f - dist / AoReach;
            occlusion += facing * nearness * nearness;
        }
        // The sum is capped at 1, so ambient light never falls below 45 % of its open value
        // however many boxes crowd in.
        ao = 1.0f - AoStrength * std::min(1.0f, occlusion);
    }
    Vec3 ambient = description_.ambient * (1.15f * ao);
    // Sun and braziers, each seen from three points up the body.
    const Vec3 body[3] = {feet + Vec3{0, 0.2f * height, 0}, feet + Vec3{0, 0.55f * height, 0},
                          feet + Vec3{0, 0.9f * height, 0}};
    // Later directional lights are skipped, because the result has room for one light direction,
    // set in the constructor.
    bool sunFound = false;
    for (const SceneLight& light : description_.lights) {
        if (light.directional) {
            if (sunFound)
                continue;
            sunFound = true;
            const Vec3 l = normalize(light.vector);
            int lit = 0;
            // The sun has no position, so the test runs along a line of 3000 units towards it.
            // Each clear line counts a third, which lets a body fade in and out of shadow instead
            // of switching.
            for (const Vec3& p : body)
                lit += clearLine(p, p + l * 3000.0f) ? 1 : 0;
            out.lightColour = meshLighting_.lightColour * (float(lit) / 3.0f);
        } else {
            const Vec3 centre = body[1];
            const float dist = length(light.vector - centre);
            // Range is measured from the middle of the body only. This test also keeps a range of
            // zero away from the division below.
            if (dist >= light.range)
                continue;
            int lit = 0;
            for (const Vec3& p : body)
                lit += clearLine(p, light.vector) ? 1 : 0;
            const float fall = 1.0f - dist / light.range;
            // Point lights go into the ambient term, so they brighten a mesh without a direction.
            // At 75 units from a light of range 150 with all three points clear, the factor is 0.7
            // * 0.25 = 0.175.
            ambient += light.colour * (0.7f * fall * fall * float(lit) / 3.0f);
        }
    }
    out.ambient = ambient;
    return out;
}

// Tests the segment against solid boxes only. A start inside a solid box counts as blocked, a box
// beyond `b` does not, and a segment of no length is clear.
bool Scene::clearLine(Vec3 a, Vec3 b) const
{
    const Vec3 d = b - a;
    // The qualified name is needed because the local variable hides the function `length`.
    const float length = lumvex::length(d);
    if (length <= 0)
        return true;
    const Ray ray(a, d / length);
    for (const Aabb& box : solids_)
        if (ray.hit(box, length) >= 0)
            return false;
    return true;
}

// Appends to `surfaces_` and `surfaceBox_` in step, so that `bake` can find the box behind each
// surface.
void Scene::buildSurfaces()
{
    const auto& boxes = description_.boxes;
    for (std::size_t bi = 0; bi < boxes.size(); ++bi) {
        const SceneBox& box = boxes[bi];
        const Aabb& bb = box.bounds;
        for (int face = 0; face < 6; ++face) {
            // Faces are numbered by axis, negative side first, and bit `face` hides one. Face 3,
            // for instance, is axis 1 on the positive side: the top.
            if (box.hiddenFaces & (1u << face))
                continue;
            const int a = face / 2;
            const bool positive = face % 2 == 1;
            // Taking the other two axes in cyclic order makes b cross c point along +a, which the
            // corner order below relies on.
            const int b = (a + 1) % 3, c = (a + 2) % 3;
            const float level = positive ? axisOf(bb.max, a) : axisOf(bb.min, a);
            const float b0 = axisOf(bb.min, b), b1 = axisOf(bb.max, b);
            const float c0 = axisOf(bb.min, c), c1 = axisOf(bb.max, c);
            // A face without area is dropped. Later divisions by the face's size and by its edge
            // lengths depend on this.
            if (b1 <= b0 || c1 <= c0)
                continue;
            // A side of 432 units is cut into 5 pieces of 86.4 each, rather than four full ones
            // and a sliver.
            const int nb = std::max(1, int(std::ceil((b1 - b0) / MaxPieceSize)));
            const int nc = std::max(1, int(std::ceil((c1 - c0) / MaxPieceSize)));
            Vec3 normal;
            setAxis(normal, a, positive ? 1.0f : -1.0f);
            for (int ib = 0; ib < nb; ++ib)
                for (int ic = 0; ic < nc; ++ic) {
                    // A piece's end and its neighbour's start come from the same expression, so
                    // they are the same number and no crack opens between them.
                    const float pb0 = b0 + (b1 - b0) * float(ib) / float(nb);
                    const float pb1 = b0 + (b1 - b0) * float(ib + 1) / float(nb);
                    const float pc0 = c0 + (c1 - c0) * float(ic) / float(nc);
                    const float pc1 = c0 + (c1 - c0) * float(ic + 1) / float(nc);
                    auto corner = [&](float vb, float vc) {
                        Vec3 p;
                        setAxis(p, a, level);
                        setAxis(p, b, vb);
                        setAxis(p, c, vc);
                        return p;
                    };
                    Surface s;
                    // The two orders wind opposite ways along c, so that the first edge crossed
                    // with the second points out of the box on either side.
                    if (positive) {
                        s.corners[0] = corner(pb0, pc0);
                        s.corners[1] = corner(pb1, pc0);
                        s.corners[2] = corner(pb1, pc1);
                        s.corners[3] = corner(pb0, pc1);
                    } else {
                        s.corners[0] = corner(pb0, pc1);
                        s.corners[1] = corner(pb1, pc1);
                        s.corners[2] = corner(pb1, pc0);
                        s.corners[3] = corner(pb0, pc0);
                    }
                    // A piece buried in other boxes is never seen.
                    bool buried = true;
                    const Vec3 centre = (s.corners[0] + s.corners[2]) * 0.5f;
                    for (int k = 0; k < 5 && buried; ++k) {
                        // Samples the centre and four points just inside the corners, all 0.1 in
                        // front of the face. Each must lie in some other box, not necessarily the
                        // same one, so a partly covered piece is kept whole.
                        const Vec3 p = (k < 4 ? lerp(centre, s.corners[k], 0.98f) : centre) + normal * 0.1f;
                        bool inside = false;
                        for (std::size_t oi = 0; oi < boxes.size() && !inside; ++oi)
                            inside = oi != bi && boxes[oi].bounds.contains(p);
                        buried = inside;
                    }
                    if (buried)
                        continue;
                    s.normal = normal;
                    // These two corners are the minimum and maximum whichever winding was used.
                    // The box is flat along axis a.
                    s.bounds = {corner(pb0, pc0), corner(pb1, pc1)};
                    s.texture = box.texture.get();
                    s.glows = box.glows;
                    for (int k = 0; k < 4; ++k) {
                        const Vec3 p = s.corners[k];
                        float u, v;
                        // With a repeat, coordinates come from world position, so the pattern runs
                        // on across pieces and neighbouring boxes; at repeat 32, a shift of 32
                        // units is one tile. With 0, one picture is stretched over the whole face.
                        // Flipping u by side keeps opposite faces from showing it mirrored.
                        if (box.repeat > 0) {
                            const float r = box.repeat;
                            if (a == 0) {
                                u = (positive ? -p.z : p.z) / r;
                                v = -p.y / r;
                            } else if (a == 2) {
                                u = (positive ? p.x : -p.x) / r;
                                v = -p.y / r;
                            } else {
                                u = p.x / r;
                                v = p.z / r;
                            }
                        } else {
                            const Vec3 size = bb.max - bb.min;
                            if (a == 0) {
                                u = (positive ? bb.max.z - p.z : p.z - bb.min.z) / size.z;
                                v = (bb.max.y - p.y) / size.y;
                            } else if (a == 2) {
                                u = (positive ? p.x - bb.min.x : bb.max.x - p.x) / size.x;
                                v = (bb.max.y - p.y) / size.y;
                            } else {
                                u = (p.x - bb.min.x) / size.x;
                                v = (p.z - bb.min.z) / size.z;
                            }
                        }
                        s.uv[k] = {u, v};
                    }
                    surfaces_.push_back(s);
                    surfaceBox_.push_back(std::uint32_t(bi));
                }
        }
    }
}

// For each surface, gathers the boxes that could shade it, then works out ambient and direct light
// at every texel from those short lists.
void Scene::bake()
{
    const auto& boxes = description_.boxes;
    const auto& lights = description_.lights;
    // The floor of 0.5 keeps a zero or negative setting from reaching the divisions below.
    const float texel = std::max(0.5f, description_.lightmapTexel);
    float sceneTop = 0;
    for (const SceneBox& box : boxes)
        sceneTop = std::max(sceneTop, box.bounds.max.y);

    // Ambient occlusion from the boxes near each texel: the closer a box and the more it stands
    // in front of the surface, the less sky light reaches the texel.
    constexpr float AoReach = 22;
    constexpr float AoStrength = 0.55f;

    // Sized once, before any address is taken: surfaces keep pointers into this vector, and
    // growing it later would leave them dangling.
    lightmaps_.resize(surfaces_.size());
    std::vector<const Aabb*> aoCandidates;
    std::vector<std::vector<const Aabb*>> lightCandidates(lights.size());
    for (std::size_t si = 0; si < surfaces_.size(); ++si) {
        Surface& s = surfaces_[si];
        Lightmap& map = lightmaps_[si];
        const Vec3 edgeU = s.corners[1] - s.corners[0], edgeV = s.corners[3] - s.corners[0];
        const float lenU = length(edgeU), lenV = length(edgeV);
        // The extra texel puts a sample on both ends: 100 units at 4 per texel give 26. The
        // minimum of 2 keeps `mw` and `mh` from being zero.
        map.width = std::clamp(int(std::ceil(lenU / texel)) + 1, 2, 256);
        map.height = std::clamp(int(std::ceil(lenV / texel)) + 1, 2, 256);
        // Starts at the encoding of light 1.0, which glowing surfaces keep because they skip the
        // rest.
        map.texels.assign(std::size_t(map.width) * std::size_t(map.height), encodeLight({1, 1, 1}));
        const float mw = float(map.width - 1), mh = float(map.height - 1);
        // Lightmap coordinates are in texels, not 0 to 1, running from the first sample to the
        // last.
        s.lightUv[0] = {0, 0};
        s.lightUv[1] = {mw, 0};
        s.lightUv[2] = {mw, mh};
        s.lightUv[3] = {0, mh};
        s.lightmap = &map;
        if (s.glows)
            continue;

        const std::uint32_t own = surfaceBox_[si];
        // The surface's own box lies wholly behind its face, so it cannot shade it. Glowing boxes
        // are left out so that a fire does not block its own light. Solidity is not asked, so
        // boxes one can walk through still cast shadows.
        auto gather = [&](const Aabb& region, std::vector<const Aabb*>& out) {
            out.clear();
            for (std::size_t bi = 0; bi < boxes.size(); ++bi)
                if (bi != own && !boxes[bi].glows && overlaps(boxes[bi].bounds, region))
                    out.push_back(&boxes[bi].bounds);
        };
        for (std::size_t li = 0; li < lights.size(); ++li) {
            const SceneLight& light = lights[li];
            if (light.directional) {
                const Vec3 l = normalize(light.vector);
                // Sweeps the surface towards the sun up to the height of the tallest box, as
                // nothing higher can shade it. With the courtyard's sun and a top of 140, a floor
                // piece reaches 63 units towards -x and 77 towards -z. A sun near or below the
                // horizon gets a fixed length instead.
                const float t = l.y > 0.05f ? (sceneTop - s.bounds.min.y) / l.y : 4000.0f;
                const Aabb far{s.bounds.min + l * t, s.bounds.max + l * t};
                gather(unite(s.bounds, far), lightCandidates[li]);
            } else {
                // A box around the surface and the light contains every line between them.
                gather(unite(s.bounds, Aabb{light.vector, light.vector}), lightCandidates[li]);
            }
        }
        if (description_.ambientOcclusion)
            gather(grow(s.bounds, AoReach), aoCandidates);

        const Vec3 n = s.normal;
        // Keeps samples 0.3 units in from the edges, where an adjoining wall may stand, but never
        // more than a quarter of the way across a small piece.
        const float insetU = std::min(0.3f / lenU, 0.25f), insetV = std::min(0.3f / lenV, 0.25f);

        for (int j = 0; j < map.height; ++j)
            for (int i = 0; i < map.width; ++i) {
                const float fu = std::clamp(float(i) / mw, insetU, 1 - insetU);
                const float fv = std::clamp(float(j) / mh, insetV, 1 - insetV);
                // Lifted off the face so that boxes flush with it do not count as touching the
                // sample.
                const Vec3 p = s.corners[0] + edgeU * fu + edgeV * fv + n * 0.05f;
                float ao = 1;
                if (description_.ambientOcclusion) {
                    float occlusion = 0;
                    for (const Aabb* box : aoCandidates) {
                        const Vec3 q{std::clamp(p.x, box->min.x, box->max.x), std::clamp(p.y, box->min.y, box->max.y),
                                     std::clamp(p.z, box->min.z, box->max.z)};
                        const Vec3 d = q - p;
                        const float dist = length(d);
                        if (dist >= AoReach)
                            continue;
                        // The sample is in or against another box: treat it as fully occluded, and
                        // avoid dividing by a distance near zero.
                        if (dist <= 1e-4f) {
                            occlusion = 1;
                            break;
                        }
                        // 1 for a box straight ahead of the surface, 0.5 for one level with it, 0
                        // for one directly behind.
                        const float facing = 0.5f + 0.5f * dot(n, d) / dist;
                        const float nearness = 1.0f - dist / AoReach;
                        occlusion += facing * nearness * nearness;
                    }
                    ao = 1.0f - AoStrength * std::min(1.0f, occlusion);
                }
                Vec3 light = description_.ambient * ao;
                for (std::size_t li = 0; li < lights.size(); ++li) {
                    const SceneLight& l = lights[li];
                    if (l.directional) {
                        const Vec3 d = normalize(l.vector);
                        const float ndl = dot(n, d);
                        if (ndl <= 0)
                            continue;
                        // The sun lies beyond all boxes, so the distance limit is only a huge
                        // number.
                        if (!blocked(Ray(p, d), 1e9f, lightCandidates[li]))
                            light += l.colour * ndl;
                    } else {
                        const Vec3 toLight = l.vector - p;
                        const float dist = length(toLight);
                        if (dist >= l.range || dist <= 0)
                            continue;
                        const Vec3 d = toLight / dist;
                        const float ndl = dot(n, d);
                        if (ndl <= 0)
                            continue;
                        // Light fades to nothing at the edge of the range, with a quarter left
                        // halfway there.
                        const float fall = 1.0f - dist / l.range;
                        // The limit is the distance to the light, so boxes behind it cast no
                        // shadow here.
                        if (!blocked(Ray(p, d), dist, lightCandidates[li]))
                            light += l.colour * (ndl * fall * fall);
                    }
                }
                map.texels[std::size_t(j) * std::size_t(map.width) + std::size_t(i)] = encodeLight(light);
            }
    }
}

// Builds the description by hand, with y up and the floor's top at 0. Each texture is made once
// and shared by the boxes that use it.
SceneDescription courtyard()
{
    SceneDescription d;
    const auto flags = std::make_shared<const Texture>(makeFlagstones());
    const auto blocks = std::make_shared<const Texture>(makeStoneBlocks());
    const auto plaster = std::make_shared<const Texture>(makePlaster());
    const auto crate = std::make_shared<const Texture>(makeCrate());
    const auto planks = std::make_shared<const Texture>(makePlanks());
    const auto hedge = std::make_shared<const Texture>(makeHedge());
    const auto water = std::make_shared<const Texture>(makeWater());
    const auto marble = std::make_shared<const Texture>(makeMarbleTiles());
    const auto embers = std::make_shared<const Texture>(makeEmbers());
    d.clouds = std::make_shared<const Texture>(makeClouds());

    // Returns an index rather than a reference, because a later `push_back` may move the boxes.
    auto add = [&](Vec3 min, Vec3 max, const std::shared_ptr<const Texture>& texture, float repeat,
                   std::uint8_t hidden = 0) {
        SceneBox box;
        box.bounds = {min, max};
        box.texture = texture;
        box.repeat = repeat;
        box.hiddenFaces = hidden;
        d.boxes.push_back(box);
        return d.boxes.size() - 1;
    };

    constexpr float Half = 200;    // the open floor runs from -200 to 200 on x and z
    constexpr float WallTop = 140; // well above any eye, even a jumping one on the terrace
    constexpr float Thick = 16;

    // The floor slab and the four walls; nobody sees their outsides.
    add({-Half - Thick, -8, -Half - Thick}, {Half + Thick, 0, Half + Thick}, flags, 64,
        FaceNegX | FacePosX | FaceNegY | FaceNegZ | FacePosZ);
    // The two walls across z run through the corners, and the two across x fit between them, so no
    // wall overlaps another.
    add({-Half - Thick, 0, Half}, {Half + Thick, WallTop, Half + Thick}, blocks, 32, FacePosZ | FacePosY | FaceNegY);
    add({-Half - Thick, 0, -Half - Thick}, {Half + Thick, WallTop, -Half}, blocks, 32, FaceNegZ | FacePosY | FaceNegY);
    add({-Half - Thick, 0, -Half}, {-Half, WallTop, Half}, blocks, 32, FaceNegX | FacePosY | FaceNegY);
    add({Half, 0, -Half}, {Half + Thick, WallTop, Half}, blocks, 32, FacePosX | FacePosY | FaceNegY);

    // A plaster plinth and a cornice along the walls.
    add({-Half, 0, -Half}, {Half, 10, -Half + 3}, plaster, 32, FaceNegY);
    // The side strips start where the first one ends, which avoids two faces in the same plane at
    // the corners. The north side needs none, as the terrace fills it.
    add({-Half, 0, -Half + 3}, {-Half + 3, 10, Half}, plaster, 32, FaceNegY);
    add({Half - 3, 0, -Half + 3}, {Half, 10, Half}, plaster, 32, FaceNegY);
    // No faces are flagged here: the undersides can be seen, and `buildSurfaces` drops the backs
    // because they lie inside the walls.
    add({-Half, WallTop - 10, -Half}, {Half, WallTop - 4, -Half + 4}, plaster, 32);
    add({-Half, WallTop - 10, -Half + 4}, {-Half + 4, WallTop - 4, Half}, plaster, 32);
    add({Half - 4, WallTop - 10, -Half + 4}, {Half, WallTop - 4, Half}, plaster, 32);
    add({-Half, WallTop - 10, Half - 4}, {Half, WallTop - 4, Half}, plaster, 32);

    // The terrace along the north wall, reached by three steps in the middle.
    constexpr float TerraceFront = 120, TerraceTop = 32;
    add({-Half, 0, TerraceFront}, {Half, TerraceTop - 2, Half}, plaster, 32, FaceNegY);
    add({-Half, TerraceTop - 2, TerraceFront - 2}, {Half, TerraceTop, Half}, marble, 32, FaceNegY);
    for (int k = 1; k <= 3; ++k) {
        // The steps rise to 8, 16 and 24 with fronts at z 72, 88 and 104, so the terrace at 32 is
        // one more rise of 8.
        const float top = 8.0f * float(k);
        const float front = TerraceFront - 16.0f * float(4 - k);
        add({-40, 0, front}, {40, top, front + 16}, marble, 32, FaceNegY);
    }
    // A low parapet on the terrace's edge, open at the steps.
    add({-Half, TerraceTop, TerraceFront - 2}, {-40, TerraceTop + 12, TerraceFront + 4}, blocks, 32);
    add({40, TerraceTop, TerraceFront - 2}, {Half, TerraceTop + 12, TerraceFront + 4}, blocks, 32);
    add({-48, TerraceTop, TerraceFront - 4}, {-40, TerraceTop + 20, TerraceFront + 4}, plaster, 32);
    add({40, TerraceTop, TerraceFront - 4}, {48, TerraceTop + 20, TerraceFront + 4}, plaster, 32);
    // A door at the back of the terrace and one in the south wall.
    add({-18, TerraceTop, Half - 2}, {18, TerraceTop + 60, Half}, planks, 0);
    add({-22, 0, -Half}, {22, 64, -Half + 2}, planks, 0);

    // Colonnades along the east and west sides, carrying beams.
    for (const float side : {-1.0f, 1.0f}) {
        const float x = side * 160;
        for (int k = 0; k < 5; ++k) {
            const float z = -150.0f + 60.0f * float(k);
            add({x - 9, 0, z - 9}, {x + 9, 6, z + 9}, blocks, 32, FaceNegY);
            // The shaft's ends are covered by the wider blocks below and above it, so both are
            // hidden.
            add({x - 6, 6, z - 6}, {x + 6, 100, z + 6}, plaster, 32, FaceNegY | FacePosY);
            add({x - 9, 100, z - 9}, {x + 9, 106, z + 9}, blocks, 32);
        }
        // The columns stand at z -150 to 90; the beam reaches 9 further at each end, flush with
        // the outer blocks.
        add({x - 7, 106, -159}, {x + 7, 116, 99}, planks, 64);
    }

    // The fountain in the middle.
    constexpr float Fx = 0, Fz = 20, Rim = 30;
    add({Fx - Rim, 0, Fz - Rim}, {Fx + Rim, 10, Fz - Rim + 4}, blocks, 32, FaceNegY);
    add({Fx - Rim, 0, Fz + Rim - 4}, {Fx + Rim, 10, Fz + Rim}, blocks, 32, FaceNegY);
    add({Fx - Rim, 0, Fz - Rim + 4}, {Fx - Rim + 4, 10, Fz + Rim - 4}, blocks, 32, FaceNegY);
    add({Fx + Rim - 4, 0, Fz - Rim + 4}, {Fx + Rim, 10, Fz + Rim - 4}, blocks, 32, FaceNegY);
    // The water fills the inside of the rim and stops 4 units below its top.
    add({Fx - Rim + 4, 0, Fz - Rim + 4}, {Fx + Rim - 4, 6, Fz + Rim - 4}, water, 48, FaceNegY);
    add({Fx - 5, 6, Fz - 5}, {Fx + 5, 30, Fz + 5}, plaster, 32, FaceNegY);
    add({Fx - 12, 30, Fz - 12}, {Fx + 12, 34, Fz + 12}, marble, 32);

    // Braziers: one on the terrace, two at the foot of the steps.
    const Vec3 braziers[3] = {{0, TerraceTop, 168}, {-60, 0, 88}, {60, 0, 88}};
    for (const Vec3& b : braziers) {
        add({b.x - 6, b.y, b.z - 6}, {b.x + 6, b.y + 22, b.z + 6}, blocks, 32, FaceNegY);
        add({b.x - 8, b.y + 22, b.z - 8}, {b.x + 8, b.y + 25, b.z + 8}, planks, 0);
        const std::size_t fire = add({b.x - 6, b.y + 25, b.z - 6}, {b.x + 6, b.y + 28, b.z + 6}, embers, 0, FaceNegY);
        // Set through the index from `add`. It spares the embers from baking and keeps them from
        // shading the light placed 10 units above them.
        d.boxes[fire].glows = true;
        d.lights.push_back({false, {b.x, b.y + 38, b.z}, {1.25f, 0.62f, 0.26f}, 150});
    }

    // Crates stacked in the south-east corner and near the west colonnade.
    add({150, 0, -190}, {178, 28, -162}, crate, 0);
    add({120, 0, -192}, {144, 24, -168}, crate, 0);
    // Stands on the 28-unit crate and is inset so that their sides do not share a plane.
    add({152, 28, -186}, {174, 50, -164}, crate, 0);
    add({176, 0, -156}, {196, 20, -136}, crate, 0);
    add({-130, 0, 40}, {-106, 24, 64}, crate, 0);
    add({-132, 0, 70}, {-112, 20, 90}, crate, 0);

    // Hedges in planters along the south wall, west of the door.
    add({-170, 0, -197}, {-70, 8, -181}, planks, 32);
    add({-169, 8, -196}, {-71, 26, -182}, hedge, 24, FaceNegY);
    add({70, 0, -197}, {110, 8, -181}, planks, 32);
    add({71, 8, -196}, {109, 26, -182}, hedge, 24, FaceNegY);

    // The vector points towards the sun. The last value, the range, is not read for directional
    // lights by `lightingAt` or `bake`.
    d.lights.push_back({true, normalize(Vec3{-0.45f, 1.0f, -0.55f}), {1.05f, 0.95f, 0.80f}, 0});
    d.ambient = {0.36f, 0.40f, 0.50f};
    d.lightmapTexel = 4;
    d.spawnFeet = {-45, 0, -115};
    // The three spots average to x -6, z -76, which is 39 units away from this one along both +x
    // and +z. With the yaws used here, a view runs along cos(yaw) in x and -sin(yaw) in z, so 315
    // faces that point.
    d.spawnYaw = 315;
    // The spawn and two more spots, a corner each of a triangle around the open ground south
    // of the fountain, each looking at its middle: whichever two are taken, each partner sees
    // the other straight ahead.
    d.startSpots = {{{47, 0, -90}, 195}, {{-20, 0, -23}, 75}};
    return d;
}

} // namespace lumvex
