// What the renderer draws: textures with their mip chains, triangle meshes and placed instances.
#pragma once

#include <lumvex/core/math.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace lumvex {

// Pixels are 0xAARRGGBB, the layout of QImage::Format_ARGB32 / Format_RGB32.
using Pixel = std::uint32_t;

constexpr Pixel makePixel(int r, int g, int b, int a = 255)
{
    return (Pixel(a) << 24) | (Pixel(r) << 16) | (Pixel(g) << 8) | Pixel(b);
}

// One level of a texture.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels; // row by row, top row first

    Pixel at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// A texture with its full mip chain: levels[0] is the image itself, each next level halves
// both sides (never below 1) down to 1 x 1.
struct Texture {
    std::vector<Image> levels;

    // Builds the full chain by 2x2 box filtering. `base` must be non-empty.
    static Texture fromImage(Image base);
};

struct Vertex {
    Vec3 position;
    Vec3 normal;
    Vec2 uv;
    Pixel color = 0xFFFFFFFF; // multiplied with the texture (or used alone without one)
};

// Indexed triangles, counter-clockwise seen from the front.
struct TriangleMesh {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices; // three per triangle
    std::shared_ptr<const Texture> texture; // null: vertex colours only
};

struct MeshLighting;

// A mesh placed in the world for one frame.
struct MeshInstance {
    const TriangleMesh* mesh = nullptr;
    Mat4 transform;
    std::int32_t actor = 0;                // the actor it belongs to; 0: none
    const MeshLighting* lighting = nullptr; // null: the scene's light for moving things
};

// Appends an axis-aligned box, faces outward, each face mapped to the whole texture once.
void appendBox(TriangleMesh& mesh, const Aabb& box, Pixel colour);

} // namespace lumvex
