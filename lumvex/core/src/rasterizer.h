// What the renderer's clipping hands its rasterizer: a convex polygon on the screen.
#pragma once

#include <lumvex/core/renderer.h>

#include <algorithm>

namespace lumvex {

constexpr int Attributes = 7;  // as Renderer::ClipVertex::a
constexpr int MaxPolygon = 16; // a quad clipped by five planes has at most nine corners

struct Renderer::ScreenPolygon {
    struct Corner {
        float x, y;
        float v[1 + Attributes]; // 1 / depth, then each attribute divided by depth
    };
    Corner c[MaxPolygon];
    int count = 0;
};

// Inline: the span loops ask for it once per row of every polygon.
inline float* Renderer::depthRow(int y)
{
    const std::size_t width = std::size_t(target_->width);
    const std::size_t band = std::size_t(y - rowBegin_);
    float* row = depth_.data() + band * width;
    if (depthRowStamps_[band] != depthStamp_) [[unlikely]] {
        std::fill(row, row + width, 0.0f);
        depthRowStamps_[band] = depthStamp_;
    }
    return row;
}

} // namespace lumvex
