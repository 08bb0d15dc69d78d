/*
 * Builds geometry and texture data on the CPU: one function appends an axis-aligned box to a mesh
 * that may already hold others, the other turns a single image into a full chain of ever smaller
 * levels. They share no state.
 */
#include <lumvex/core/mesh.h>

#include <utility>

namespace lumvex {

// Adds 24 vertices and 36 indices; corners are not shared between faces, since each face needs its
// own normal and texture coordinates.
void appendBox(TriangleMesh& mesh, const Aabb& box, Pixel colour)
{
    for (int face = 0; face < 6; ++face) {
        const int a = face / 2;
        const bool positive = face % 2 == 1;
        // The other two axes follow in cyclic order, so b cross c points along +a: face 3 gives a
        // = 1, b = 2, c = 0.
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        const float level = positive ? axisOf(box.max, a) : axisOf(box.min, a);
        const float b0 = axisOf(box.min, b), b1 = axisOf(box.max, b), c0 = axisOf(box.min, c), c1 = axisOf(box.max, c);
        Vec3 normal;
        setAxis(normal, a, positive ? 1.0f : -1.0f);
        // Counter-clockwise seen from outside: (b, c) runs that way seen from +a.
        const float corners[4][2] = {{b0, c0}, {b1, c0}, {b1, c1}, {b0, c1}};
        const float uvs[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        const auto first = std::uint32_t(mesh.vertices.size());
        for (int k = 0; k < 4; ++k) {
            // Negative faces take the corners backwards (3, 2, 1, 0), which keeps them
            // counter-clockwise from outside too.
            const int q = positive ? k : 3 - k;
            Vertex v;
            setAxis(v.position, a, level);
            setAxis(v.position, b, corners[q][0]);
            setAxis(v.position, c, corners[q][1]);
            v.normal = normal;
            v.uv = {uvs[k][0], uvs[k][1]};
            v.color = colour;
            mesh.vertices.push_back(v);
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
            mesh.indices.push_back(first + i);
    }
}

Texture Texture::fromImage(Image base)
{
    Texture texture;
    texture.levels.push_back(std::move(base));
    // Halves until both sides are 1: 8 x 2 gives 4 x 1, 2 x 1, 1 x 1.
    while (texture.levels.back().width > 1 || texture.levels.back().height > 1) {
        const Image& src = texture.levels.back();
        Image dst;
        dst.width = std::max(1, src.width / 2);
        dst.height = std::max(1, src.height / 2);
        dst.pixels.resize(std::size_t(dst.width) * std::size_t(dst.height));
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
                // The clamp matters once a side is 1: texel 1 becomes 0 and is counted twice.
                const int x0 = std::min(src.width - 1, 2 * x), x1 = std::min(src.width - 1, 2 * x + 1);
                const int y0 = std::min(src.height - 1, 2 * y), y1 = std::min(src.height - 1, 2 * y + 1);
                const Pixel p[4] = {src.at(x0, y0), src.at(x1, y0), src.at(x0, y1), src.at(x1, y1)};
                unsigned sum[4] = {};
                for (Pixel q : p)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (q >> (8 * c)) & 0xFF;
                Pixel out = 0;
                // Adding 2 rounds to nearest: a sum of 7 gives 2, not 1.
                for (int c = 0; c < 4; ++c)
                    out |= Pixel((sum[c] + 2) / 4) << (8 * c);
                dst.pixels[std::size_t(y) * std::size_t(dst.width) + std::size_t(x)] = out;
            }
        // This may reallocate the levels and leave `src` dangling, so it comes last.
        texture.levels.push_back(std::move(dst));
    }
    return texture;
}

} // namespace lumvex
