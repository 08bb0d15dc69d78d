// Clipping against the view frustum (the near plane first of all), projection to the screen,
// and the choice of rasterizer for the texture and the filter.
#include "pixelmath.h"
#include "rasterizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumvex {

void Renderer::drawPolygon(const ClipVertex* vertices, int count, const Shade& shade)
{
    for (const auto& plane : bandPlanes_) {
        int i = 0;
        while (i < count && plane[1] * vertices[i].y + plane[2] * vertices[i].z < 0)
            ++i;
        if (i == count)
            return; // wholly above or below the band: it covers none of its rows
    }
    ClipVertex bufferA[MaxPolygon], bufferB[MaxPolygon];
    ClipVertex* in = bufferA;
    ClipVertex* out = bufferB;
    std::copy(vertices, vertices + count, in);
    int n = count;
    for (const auto& plane : clipPlanes_) {
        float d[MaxPolygon];
        bool anyOut = false, anyIn = false;
        for (int i = 0; i < n; ++i) {
            d[i] = plane[0] * in[i].x + plane[1] * in[i].y + plane[2] * in[i].z + plane[3];
            if (d[i] >= 0)
                anyIn = true;
            else
                anyOut = true;
        }
        if (!anyIn)
            return; // wholly outside this plane
        if (!anyOut)
            continue;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const int j = i + 1 == n ? 0 : i + 1;
            const bool inI = d[i] >= 0, inJ = d[j] >= 0;
            if (inI)
                out[m++] = in[i];
            if (inI != inJ && m < MaxPolygon) {
                // Always interpolate from the inside corner, so that two polygons sharing this
                // edge get the very same new corner and leave no crack between them.
                const ClipVertex& a = inI ? in[i] : in[j];
                const ClipVertex& b = inI ? in[j] : in[i];
                const float da = inI ? d[i] : d[j], db = inI ? d[j] : d[i];
                const float t = da / (da - db);
                ClipVertex& v = out[m++];
                v.x = a.x + (b.x - a.x) * t;
                v.y = a.y + (b.y - a.y) * t;
                v.z = a.z + (b.z - a.z) * t;
                for (int k = 0; k < Attributes; ++k)
                    v.a[k] = a.a[k] + (b.a[k] - a.a[k]) * t;
            }
        }
        std::swap(in, out);
        n = m;
        if (n < 3)
            return;
    }

    ScreenPolygon polygon;
    polygon.count = n;
    for (int i = 0; i < n; ++i) {
        const ClipVertex& v = in[i];
        auto& c = polygon.c[i];
        const float iz = 1.0f / v.z;
        c.x = centerX_ + focal_ * v.x * iz;
        c.y = centerY_ - focal_ * v.y * iz;
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(iz))
            return; // a corner that is not a number (a broken placement) draws nothing
        c.v[0] = iz;
        for (int k = 0; k < Attributes; ++k)
            c.v[1 + k] = v.a[k] * iz;
    }

    const Image& base = shade.texture->levels[0];
    if (shade.cornerShaded) {
        rasterizeShaded(polygon, shade);
        return;
    }
    const bool pow2 = isPowerOfTwo(base.width) && isPowerOfTwo(base.height);
    // A texture of one texel (the white of an untextured mesh) filters to that texel either way:
    // the nearest texel is the same picture for less.
    const bool bilinear = options_.bilinearFilter && (base.width > 1 || base.height > 1);
    if (bilinear && pow2)
        rasterize<true, true>(polygon, shade);
    else if (pow2)
        rasterize<false, true>(polygon, shade);
    else if (bilinear)
        rasterize<true, false>(polygon, shade);
    else
        rasterize<false, false>(polygon, shade);
}

} // namespace lumvex
