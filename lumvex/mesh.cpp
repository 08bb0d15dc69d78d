/*
 * Builds a texture's mip chain from one image, averaging 2x2 texels per level until a single texel
 * is left.
 */
#include "mesh.h"

#include <utility>

namespace lumvex {

Texture Texture::fromImage(Image base)
{
    Texture texture;
    texture.levels.push_back(std::move(base));
    while (texture.levels.back().width > 1 || texture.levels.back().height > 1) {
        const Image& src = texture.levels.back();
        Image dst;
        // Halving rounds down: 5x3 gives 2x1, leaving out column 4 and row 2, then 1x1.
        dst.width = std::max(1, src.width / 2);
        dst.height = std::max(1, src.height / 2);
        dst.pixels.resize(std::size_t(dst.width) * std::size_t(dst.height));
        for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
                // The clamp matters once a side is 1: both samples then read the same texel.
                const int x0 = std::min(src.width - 1, 2 * x), x1 = std::min(src.width - 1, 2 * x + 1);
                const int y0 = std::min(src.height - 1, 2 * y), y1 = std::min(src.height - 1, 2 * y + 1);
                const Pixel p[4] = {src.at(x0, y0), src.at(x1, y0), src.at(x0, y1), src.at(x1, y1)};
                unsigned sum[4] = {};
                for (Pixel q : p)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += (q >> (8 * c)) & 0xFF;
                Pixel out = 0;
                for (int c = 0; c < 4; ++c)
                    out |= Pixel((sum[c] + 2) / 4) << (8 * c);
                dst.pixels[std::size_t(y) * std::size_t(dst.width) + std::size_t(x)] = out;
            }
        // This push may reallocate levels and leave src dangling, so src is taken anew each round.
        texture.levels.push_back(std::move(dst));
    }
    return texture;
}

} // namespace lumvex
