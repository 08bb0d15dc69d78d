// The pixels of one block of a textured span: depth test, texel fetch, light and fog. The
// rasterizer works out where a block starts and how its values step; these loops do the
// per-pixel work, one pixel at a time with SSE2 (or plain integers), or eight at a time with
// AVX2 where the processor has it. Every loop gives the very same pixels.
#pragma once

#include <lumvex/core/textures.h>

#include <cstdint>

namespace lumvex {

struct SpanBlock {
    float* depth;  // the row's depth buffer, from the block's first pixel
    Pixel* colour; // the row's pixels, from the block's first pixel
    int count;     // pixels in the block

    // 1 / depth at the first pixel and its step; pixel i tests iz + i * diz.
    float iz, diz;
    // The texture position in unsigned 16.16 texels (it wraps with a repeating texture), and
    // its step; bilinear positions are already moved half a texel back to the texel centres.
    std::uint32_t u, v, du, dv;
    // Light and fog per channel (blue, green, red, and a spare) in 16.16 fixed point, and
    // their steps.
    std::int32_t light[4], fog[4], dLight[4], dFog[4];

    const Pixel* texels; // the mip level
    int width, height;   // its size in texels
    int widthShift;      // log2 of the width, for textures of power-of-two sizes
};

template <bool Bilinear, bool PowerOfTwo>
void drawSpanBlock(const SpanBlock& block);

// The eight-wide loops: false where this processor or this build has none.
bool wideSpanBlocksAvailable();
void drawSpanBlockWide(const SpanBlock& block, bool bilinear); // textures of power-of-two sizes only

// Which loops the rasterizer takes: the wide ones where available unless told otherwise, so
// that a test can draw the same frame both ways. Set between frames, not while drawing.
void preferWideSpanBlocks(bool prefer);
bool wideSpanBlocksInUse();

} // namespace lumvex
