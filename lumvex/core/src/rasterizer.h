// What the renderer's clipping hands its rasterizer: a convex polygon on the screen.
#pragma once

#include <lumvex/core/renderer.h>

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

} // namespace lumvex
