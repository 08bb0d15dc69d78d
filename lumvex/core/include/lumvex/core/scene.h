// The place the viewers meet in: solid boxes with textured faces, lights baked into light maps
// when the scene loads, a sky, and where a new viewer stands.
#pragma once

#include <lumvex/core/math.h>
#include <lumvex/core/mesh.h>
#include <lumvex/core/renderer.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumvex {

// Faces of a box, one bit each.
enum BoxFace : std::uint8_t {
    FaceNegX = 1, FacePosX = 2, FaceNegY = 4, FacePosY = 8, FaceNegZ = 16, FacePosZ = 32,
};

struct SceneBox {
    Aabb bounds;
    std::shared_ptr<const Texture> texture;
    float repeat = 32;            // world units per repetition of the texture; 0: one copy per face
    bool glows = false;           // shines by itself: drawn unlit
    bool solid = true;            // the viewer collides with it
    std::uint8_t hiddenFaces = 0; // BoxFace bits of faces nobody can see (not drawn, not baked)
};

struct SceneLight {
    bool directional = false;
    Vec3 vector;          // directional: unit vector toward the light; point: its position
    Vec3 colour{1, 1, 1}; // 1 is daylight
    float range = 0;      // point lights reach this far
};

// A place a viewer may start on, and the way it looks from there.
struct StartSpot {
    Vec3 feet;
    float yaw = 0;
};

struct SceneDescription {
    std::vector<SceneBox> boxes;
    std::vector<SceneLight> lights;
    Vec3 ambient{0.4f, 0.4f, 0.45f};
    float lightmapTexel = 4;   // units between light map samples
    bool ambientOcclusion = true;
    Vec3 spawnFeet;
    float spawnYaw = 0;
    // Where else a viewer may start, so that two partners starting at once need not stand in
    // one spot; the spawn is the first of them.
    std::vector<StartSpot> startSpots;
    std::shared_ptr<const Texture> clouds; // null: no sky
};

// The walled courtyard with its terrace, colonnades, fountain and braziers.
SceneDescription courtyard();

class Scene {
public:
    // Loads the courtyard.
    Scene();
    // Loads any set of boxes and lights; baking happens here.
    explicit Scene(SceneDescription description);

    // Every solid box, the floor slab and the walls included, for collision.
    std::span<const Aabb> solids() const { return solids_; }
    std::span<const Surface> surfaces() const { return surfaces_; }

    Vec3 spawnFeet() const { return description_.spawnFeet; }
    float spawnYaw() const { return description_.spawnYaw; }
    // The spawn first, then the other start spots.
    std::vector<StartSpot> startSpots() const;

    // Light for meshes that move (actors, the weapon): the first directional light and ambient.
    MeshLighting meshLighting() const { return meshLighting_; }
    // Light for a figure of `height` standing with its feet at `feet`: the sky's light as the
    // ground there gets it (darker beside walls, as the baked light), the braziers that reach
    // it, and the sun only as far as it reaches the figure (none in the shade).
    MeshLighting lightingAt(Vec3 feet, float height) const;
    // The sky look; its `clouds` is null when the scene has no sky.
    const SkyLook& sky() const { return sky_; }

    // Light map texels baked at load, over all surfaces.
    std::size_t lightmapTexels() const;

    // Whether the segment from `a` to `b` passes through no solid box.
    bool clearLine(Vec3 a, Vec3 b) const;

private:
    void buildSurfaces();
    void bake();

    SceneDescription description_;
    std::vector<Aabb> solids_;
    std::vector<Surface> surfaces_;
    std::vector<std::uint32_t> surfaceBox_; // the box each surface belongs to
    std::vector<Lightmap> lightmaps_;       // one per surface, same order
    MeshLighting meshLighting_;
    SkyLook sky_;
};

} // namespace lumvex
