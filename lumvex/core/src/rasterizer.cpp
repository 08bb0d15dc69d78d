// Perspective-correct spans with a depth test, mip level selection, nearest or bilinear
// texels, light and fog.
#include "pixelmath.h"
#include "rasterizer.h"
#include "spanpixels.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace lumvex {

namespace {

constexpr int BlockPixels = 32; // perspective is solved exactly every this many pixels, a few more at a span's end
constexpr int ShortBlock = 8;   // a span of up to this many pixels is not solved at its far end

// Every value a polygon carries (divided by depth, for the textured spans) is an affine function
// of the screen position: its gradients across and down, from the widest triangle of the fan.
// False for a polygon seen edge-on.
template <int Values, typename Corner>
bool fanGradients(const Corner* c, int n, float (&gx)[Values], float (&gy)[Values])
{
    int best = 1;
    float bestArea = 0;
    for (int i = 1; i + 1 < n; ++i) {
        const float area = (c[i].x - c[0].x) * (c[i + 1].y - c[0].y) - (c[i + 1].x - c[0].x) * (c[i].y - c[0].y);
        if (std::abs(area) > std::abs(bestArea)) {
            bestArea = area;
            best = i;
        }
    }
    if (std::abs(bestArea) < 1e-4f)
        return false;
    const float dx1 = c[best].x - c[0].x, dy1 = c[best].y - c[0].y;
    const float dx2 = c[best + 1].x - c[0].x, dy2 = c[best + 1].y - c[0].y;
    const float inv = 1.0f / bestArea;
    for (int k = 0; k < Values; ++k) {
        const float d1 = c[best].v[k] - c[0].v[k], d2 = c[best + 1].v[k] - c[0].v[k];
        gx[k] = (d1 * dy2 - d2 * dy1) * inv;
        gy[k] = (dx1 * d2 - dx2 * d1) * inv;
    }
    return true;
}

// Whether any of `count` pixels from `depth` on lies nearer than what is drawn there, pixel i
// at `iz + i * diz` as the span loops work it out.
inline bool anyNearer(const float* depth, float iz, float diz, int count)
{
    int i = 0;
#if LUMVEX_SSE2
    const __m128 first = _mm_set1_ps(iz), step = _mm_set1_ps(diz), four = _mm_set1_ps(4);
    __m128 index = _mm_setr_ps(0, 1, 2, 3);
    for (; i + 4 <= count; i += 4) {
        const __m128 nearer = _mm_cmpgt_ps(_mm_add_ps(first, _mm_mul_ps(index, step)), _mm_loadu_ps(depth + i));
        if (_mm_movemask_ps(nearer))
            return true;
        index = _mm_add_ps(index, four);
    }
#endif
    for (; i < count; ++i)
        if (iz + float(i) * diz > depth[i])
            return true;
    return false;
}

// The first pixel whose centre lies at or past `v` along a side of `size` pixels.
inline int pixelAt(float v, int size) { return ceilToInt(std::clamp(v, -2.0f, float(size) + 2) - 0.5f); }

// A convex polygon's edges, and the pixels of each row it covers.
class PolygonRows {
public:
    template <typename Corner>
    PolygonRows(const Corner* c, int n)
        : yMin(c[0].y), yMax(c[0].y)
    {
        for (int i = 0; i < n; ++i) {
            const auto& a = c[i];
            const auto& b = c[i + 1 == n ? 0 : i + 1];
            yMin = std::min(yMin, a.y);
            yMax = std::max(yMax, a.y);
            if (a.y == b.y)
                continue;
            // Edges always run downwards, so neighbours that share one compute the same x on it.
            const auto& t = a.y < b.y ? a : b;
            const auto& u = a.y < b.y ? b : a;
            edges_[count_++] = {t.y, u.y, t.x, (u.x - t.x) / (u.y - t.y)};
        }
    }

    float yMin, yMax;

    // The pixels [xs, xe) of the row whose centre is at `py`, within a row of `width`; false
    // where the polygon covers none of them.
    [[gnu::always_inline]] bool span(float py, int width, int& xs, int& xe) const
    {
        float xl = 1e30f, xr = -1e30f;
        for (int i = 0; i < count_; ++i) {
            const Edge& e = edges_[i];
            if (py < e.top || py >= e.bottom)
                continue;
            const float x = e.x + (py - e.top) * e.slope;
            xl = std::min(xl, x);
            xr = std::max(xr, x);
        }
        if (!(xl <= xr))
            return false;
        xs = std::max(0, pixelAt(xl, width));
        xe = std::min(width, pixelAt(xr, width));
        return xs < xe;
    }

private:
    struct Edge {
        float top, bottom, x, slope;
    };
    Edge edges_[MaxPolygon];
    int count_ = 0;
};

} // namespace

template <bool Bilinear, bool PowerOfTwo>
void Renderer::rasterize(const ScreenPolygon& polygon, const Shade& shade)
{
    constexpr int Values = 1 + Attributes;
    const int n = polygon.count;
    const auto* c = polygon.c;

    float gx[Values], gy[Values];
    if (!fanGradients(c, n, gx, gy))
        return; // seen edge-on
    const PolygonRows rows(c, n);

    Image& target = *target_;
    const int width = target.width, height = target.height;
    const int rowFirst = std::max(rowBegin_, pixelAt(rows.yMin, height));
    const int rowEnd = std::min(rowEnd_, pixelAt(rows.yMax, height));

    const Texture& texture = *shade.texture;
    const int levelCount = int(texture.levels.size());
    const float baseW = float(texture.levels[0].width), baseH = float(texture.levels[0].height);
    const int mipBias = options_.lowResMips ? 2 : 0;
    const float keep = 1.0f - shade.veil;
    const float fogLimit = shade.fog ? 1.0f : 0.0f;
    static const NegativeExp negativeExp;
    const bool wide = wideSpanBlocksInUse();

    struct End {
        float u, v, z;
        std::int32_t light[4], fog[4]; // blue, green, red (and a spare); 16.16 fixed
    };
    // Texture position, light and fog at one pixel, solved exactly.
#if LUMVEX_SSE2
    // The same sums as below, the three channels at once (blue, green, red, unused).
    const __m128 fogRgb = _mm_setr_ps(shade.fogRgb[2], shade.fogRgb[1], shade.fogRgb[0], 0);
    const __m128 veilRgb = _mm_mul_ps(_mm_setr_ps(shade.veilRgb[2], shade.veilRgb[1], shade.veilRgb[0], 0),
                                      _mm_set1_ps(shade.veil));
    auto solve = [&](const float* at, End& e) {
        const float z = 1.0f / at[0];
        e.z = z;
        e.u = at[1] * z;
        e.v = at[2] * z;
        __m128 light;
        if (shade.lightmap)
            light = _mm_mul_ps(_mm_cvtepi32_ps(sampleLightmap(*shade.lightmap, at[3] * z, at[4] * z)),
                               _mm_set1_ps(1.0f / 128.0f));
        else
            light = _mm_mul_ps(_mm_setr_ps(at[7], at[6], at[5], 0), _mm_set1_ps(z));
        const float f = fogLimit > 0 ? 1.0f - negativeExp(z * shade.fogDensity) : 0.0f;
        const float lit = (1.0f - f) * keep;
        light = _mm_mul_ps(_mm_mul_ps(light, _mm_set1_ps(lit)), _mm_set1_ps(LightOne));
        // half a step, so that the final shift rounds to nearest
        const __m128 fog = _mm_add_ps(
            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(fogRgb, _mm_set1_ps(f)), _mm_set1_ps(keep)), veilRgb),
                       _mm_set1_ps(FogOne)),
            _mm_set1_ps(32.0f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(e.light), toFixedLight(light));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(e.fog), toFixedLight(fog));
    };
#else
    auto solve = [&](const float* at, End& e) {
        const float z = 1.0f / at[0];
        e.z = z;
        e.u = at[1] * z;
        e.v = at[2] * z;
        float light[3];
        if (shade.lightmap) {
            int lm[3];
            sampleLightmap(*shade.lightmap, at[3] * z, at[4] * z, lm);
            for (int k = 0; k < 3; ++k)
                light[k] = float(lm[k]) * (1.0f / 128.0f);
        } else {
            for (int k = 0; k < 3; ++k)
                light[k] = at[5 + k] * z;
        }
        const float f = fogLimit > 0 ? 1.0f - negativeExp(z * shade.fogDensity) : 0.0f;
        const float lit = (1.0f - f) * keep;
        for (int k = 0; k < 3; ++k) {
            e.light[2 - k] = toFixedLight(light[k] * lit * LightOne);
            // half a step, so that the final shift rounds to nearest
            e.fog[2 - k] = toFixedLight((shade.fogRgb[k] * f * keep + shade.veilRgb[k] * shade.veil) * FogOne + 32.0f);
        }
        e.light[3] = e.fog[3] = 0;
    };
#endif

    for (int y = rowFirst; y < rowEnd; ++y) {
        const float py = float(y) + 0.5f;
        int xs, xe;
        if (!rows.span(py, width, xs, xe))
            continue;

        float at[Values];
        const float ox = float(xs) + 0.5f - c[0].x, oy = py - c[0].y;
        for (int k = 0; k < Values; ++k)
            at[k] = c[0].v[k] + gx[k] * ox + gy[k] * oy;

        float* zrow = depthRow(y);
        Pixel* crow = target.pixels.data() + std::size_t(y) * std::size_t(width);
        // The block's two ends; the far end of one block is the near end of the next.
        End ends[2];
        End* near = &ends[0];
        End* far = &ends[1];
        bool solvedStart = false;
        int x = xs;
        while (x < xe) {
            // A short rest of the span goes with the block before it: solving its far end exactly
            // costs less than a block of its own, and is nearer the truth than stepping on
            // from the block's start.
            const int count = xe - x <= BlockPixels + ShortBlock ? xe - x : BlockPixels;
            End& e0 = *near;
            End& e1 = *far;
            // Early depth test for the whole block: a block hidden behind what is drawn already
            // costs no perspective division, light map or fog.
            if (!anyNearer(zrow + x, at[0], gx[0], count)) {
                for (int k = 0; k < Values; ++k)
                    at[k] += gx[k] * float(count);
                x += count;
                solvedStart = false;
                continue;
            }
            if (!solvedStart)
                solve(at, e0);
            // Mip level from the texel footprint of one pixel step, across and down.
            int level;
            const float dudx = (gx[1] - e0.u * gx[0]) * e0.z, dvdx = (gx[2] - e0.v * gx[0]) * e0.z;
            {
                const float dudy = (gy[1] - e0.u * gy[0]) * e0.z * baseW, dvdy = (gy[2] - e0.v * gy[0]) * e0.z * baseH;
                const float ux = dudx * baseW, vx = dvdx * baseH;
                const float rho2 = std::max(ux * ux + vx * vx, dudy * dudy + dvdy * dvdy);
                level = std::min(levelCount - 1, halfLog2Floor(rho2) + mipBias);
            }
            // The block's far end: one past it while more blocks follow, its last pixel at the
            // end of the span (the next pixel may lie outside the polygon).
            const int steps = count == BlockPixels && x + count < xe ? count : std::max(1, count - 1);
            float next[Values];
            for (int k = 0; k < Values; ++k)
                next[k] = at[k] + gx[k] * float(steps);
            if (count > ShortBlock || steps == count) {
                solve(next, e1);
            } else {
                // A short span end: over a few pixels the texture position follows its
                // derivative closely, and light and fog barely change.
                e1 = e0;
                e1.u += dudx * float(steps);
                e1.v += dvdx * float(steps);
            }

            const Image& img = texture.levels[std::size_t(level)];
            const int tw = img.width, th = img.height;
            float u0 = e0.u * float(tw), v0 = e0.v * float(th);
            float u1 = e1.u * float(tw), v1 = e1.v * float(th);
            const float wrapU = floorFast(e0.u) * float(tw);
            const float wrapV = floorFast(e0.v) * float(th);
            u0 -= wrapU; u1 -= wrapU;
            v0 -= wrapV; v1 -= wrapV;
            const float invSteps = 1.0f / float(steps);
            // The texture position steps in unsigned 16.16 fixed point: seen edge-on from close
            // by, a block can cross more texels than a signed int holds, and the wrap-around
            // is what a repeating texture wants anyway. wholePart reads the signed whole part.
            const float position[4] = {u0, v0, (u1 - u0) * invSteps, (v1 - v0) * invSteps};
            std::uint32_t fixed[4];
            toFixed16(position, fixed);
            std::uint32_t U = fixed[0], V = fixed[1];
            const std::uint32_t dU = fixed[2], dV = fixed[3];
            if constexpr (Bilinear) {
                U -= 0x8000; // texel centres sit half a texel in
                V -= 0x8000;
            }
            SpanBlock block{zrow + x, crow + x, count, at[0], gx[0], U, V, dU, dV, {}, {}, {}, {},
                            img.pixels.data(), tw, th, PowerOfTwo ? std::countr_zero(unsigned(tw)) : 0};
            std::copy_n(e0.light, 4, block.light);
            std::copy_n(e0.fog, 4, block.fog);
#if LUMVEX_SSE2
            const __m128 perStep = _mm_set1_ps(invSteps);
            auto stepAlong = [&](const std::int32_t* from, const std::int32_t* to, std::int32_t* step) {
                const __m128i d = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(to)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(step), _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(d), perStep)));
            };
            stepAlong(e0.light, e1.light, block.dLight);
            stepAlong(e0.fog, e1.fog, block.dFog);
#else
            for (int k = 0; k < 3; ++k) {
                block.dLight[k] = std::int32_t(float(e1.light[k] - e0.light[k]) * invSteps);
                block.dFog[k] = std::int32_t(float(e1.fog[k] - e0.fog[k]) * invSteps);
            }
            block.dLight[3] = block.dFog[3] = 0;
#endif
            if (PowerOfTwo && wide)
                drawSpanBlockWide(block, Bilinear);
            else
                drawSpanBlock<Bilinear, PowerOfTwo>(block);

            x += count;
            for (int k = 0; k < Values; ++k)
                at[k] = next[k];
            std::swap(near, far);
            solvedStart = steps == count;
        }
    }
}

// The colour of a corner of a polygon with one colour per corner (a texture of one texel, as
// an untextured mesh has), lit and fogged as the textured spans would light and fog it there.
// `z` is the corner's depth, 1 / iz.
Renderer::ShadedCorner Renderer::shadeCorner(float x, float y, float iz, float z, const float light[3], const Shade& shade)
{
    static const NegativeExp negativeExp;
    const Pixel texel = shade.texture->levels[0].pixels[0];
    const float keep = 1.0f - shade.veil;
    const float f = shade.fog ? 1.0f - negativeExp(z * shade.fogDensity) : 0.0f;
    const float lit = (1.0f - f) * keep;
    ShadedCorner corner{x, y, {iz, 0, 0, 0}};
    for (int k = 0; k < 3; ++k) {
        const float channel = float((texel >> (16 - 8 * k)) & 0xFF);
        const float value = channel * light[k] * lit + shade.fogRgb[k] * f * keep + shade.veilRgb[k] * shade.veil;
        corner.v[3 - k] = std::clamp(value, 0.0f, 255.0f);
    }
    return corner;
}

void Renderer::rasterizeShaded(const ScreenPolygon& polygon, const Shade& shade)
{
    ShadedCorner corners[MaxPolygon];
    for (int i = 0; i < polygon.count; ++i) {
        const auto& c = polygon.c[i];
        const float z = 1.0f / c.v[0];
        const float light[3] = {c.v[5] * z, c.v[6] * z, c.v[7] * z};
        corners[i] = shadeCorner(c.x, c.y, c.v[0], z, light, shade);
    }
    if (polygon.count == 3)
        fillShadedTriangle(corners[0], corners[1], corners[2]);
    else
        fillShaded(corners, polygon.count);
}

namespace {

// The colour of a shaded polygon steps in 16.16 fixed point; a step is kept small enough that a
// span of the whole view cannot carry it past the range.
inline std::int32_t fixedColourStep(float d) { return toFixed16(std::clamp(d, -64.0f, 64.0f)); }

#if LUMVEX_SSE2
// The first pixel whose centre lies at or past v, in four lanes, with v clamped to
// [nearest, farthest] first: pixelAt for [-2, size + 2].
inline __m128i firstPixels(__m128 v, __m128 nearest, __m128 farthest)
{
    const __m128 at = _mm_sub_ps(_mm_min_ps(_mm_max_ps(v, nearest), farthest), _mm_set1_ps(0.5f));
    const __m128i whole = _mm_cvttps_epi32(at); // rounded toward 0: up below 0, down above
    return _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpgt_ps(at, _mm_cvtepi32_ps(whole))));
}

// The pixels [xs, xe) of a row of a polygon with one colour per corner: 1 / depth from `iz` on
// in steps of `diz`, the colour (blue, green and red in 16.16 fixed point, the low three lanes)
// from `colour` on in steps of `step`.
[[gnu::always_inline]] inline void shadedPixels(float* zrow, Pixel* crow, int xs, int xe, float iz, float diz,
                                                __m128i colour, __m128i step)
{
    for (int x = xs; x < xe; ++x) {
        if (iz > zrow[x]) {
            zrow[x] = iz;
            const __m128i whole = _mm_srai_epi32(colour, 16);
            const __m128i words = _mm_packs_epi32(whole, whole);
            crow[x] = Pixel(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))) | 0xFF000000u;
        }
        iz += diz;
        colour = _mm_add_epi32(colour, step);
    }
}
#endif

// The pixels [xs, xe) of row `py` of a polygon with one colour per corner: 1 / depth and the
// blue, green and red are `at` + `gx` * ox + `gy` * oy from the corner at (cx, cy).
[[gnu::always_inline]] inline void shadedSpan(float* zrow, Pixel* crow, int xs, int xe, float py, float cx, float cy,
                                              const float* at, const float* gx, const float* gy,
                                              const std::int32_t* dColour)
{
    const float ox = float(xs) + 0.5f - cx, oy = py - cy;
    float iz = at[0] + gx[0] * ox + gy[0] * oy;
    const float diz = gx[0];
    std::int32_t colour[3];
    for (int k = 0; k < 3; ++k)
        colour[k] = toFixed16(std::clamp(at[1 + k] + gx[1 + k] * ox + gy[1 + k] * oy, 0.0f, 255.0f) + 0.5f);
#if LUMVEX_SSE2
    shadedPixels(zrow, crow, xs, xe, iz, diz, _mm_setr_epi32(colour[0], colour[1], colour[2], 0),
                 _mm_setr_epi32(dColour[0], dColour[1], dColour[2], 0));
#else
    for (int x = xs; x < xe; ++x) {
        if (iz > zrow[x]) {
            zrow[x] = iz;
            Pixel out = 0xFF000000u;
            for (int k = 0; k < 3; ++k)
                out |= Pixel(std::clamp(colour[k] >> 16, 0, 255)) << (8 * k);
            crow[x] = out;
        }
        iz += diz;
        for (int k = 0; k < 3; ++k)
            colour[k] += dColour[k];
    }
#endif
}

} // namespace

// The colour runs straight across the screen between the corners, while the depth stays exact.
// Meshes are made of small triangles, where following the perspective would change the picture
// by less than a colour step and cost a division and a fog lookup per block.
void Renderer::fillShaded(const ShadedCorner* c, int n)
{
    constexpr int Values = 4;
    float gx[Values], gy[Values];
    if (!fanGradients(c, n, gx, gy))
        return; // seen edge-on
    const PolygonRows rows(c, n);

    Image& target = *target_;
    const int width = target.width, height = target.height;
    const int rowFirst = std::max(rowBegin_, pixelAt(rows.yMin, height));
    const int rowEnd = std::min(rowEnd_, pixelAt(rows.yMax, height));
    const std::int32_t dColour[3] = {fixedColourStep(gx[1]), fixedColourStep(gx[2]), fixedColourStep(gx[3])};

    for (int y = rowFirst; y < rowEnd; ++y) {
        const float py = float(y) + 0.5f;
        int xs, xe;
        if (!rows.span(py, width, xs, xe))
            continue;
        shadedSpan(depthRow(y), target.pixels.data() + std::size_t(y) * std::size_t(width), xs, xe, py, c[0].x, c[0].y,
                   c[0].v, gx, gy, dColour);
    }
}

// fillShaded for a triangle, the shape of every mesh, most of them a few pixels big: the same
// sums and so the same pixels, with what a triangle does not need left out. Its rows come first,
// so that one between two rows of pixel centres costs nothing more; each row takes the long edge
// and the one short edge beside it, rather than asking every edge whether it reaches the row.
// Each edge is taken from its upper corner down, as fillShaded takes it, so that two triangles
// sharing one find the same pixels on it.
void Renderer::fillShadedTriangle(const ShadedCorner& a, const ShadedCorner& b, const ShadedCorner& c)
{
    Image& target = *target_;
    const int width = target.width, height = target.height;
    // The corners from top to bottom, picked rather than branched on: which comes first is
    // anybody's guess.
    const ShadedCorner* top = &a;
    const ShadedCorner* middle = &b;
    const ShadedCorner* bottom = &c;
    auto order = [](const ShadedCorner*& upper, const ShadedCorner*& lower) {
        const bool swap = lower->y < upper->y;
        const ShadedCorner* first = swap ? lower : upper;
        lower = swap ? upper : lower;
        upper = first;
    };
    order(top, middle);
    order(middle, bottom);
    order(top, middle);
#if LUMVEX_SSE2
    alignas(16) std::int32_t rowAt[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(rowAt),
                    firstPixels(_mm_setr_ps(top->y, middle->y, bottom->y, 0), _mm_set1_ps(-2.0f),
                                _mm_set1_ps(float(height) + 2)));
    const int rowFirst = std::max(rowBegin_, rowAt[0]);
    const int rowEnd = std::min(rowEnd_, rowAt[2]);
    if (rowFirst >= rowEnd)
        return; // no row's centre on it in this band
    // The rows down to the middle corner take the upper short edge, the rest the lower one.
    const int turn = std::clamp(rowAt[1], rowFirst, rowEnd);
#else
    const int rowFirst = std::max(rowBegin_, pixelAt(top->y, height));
    const int rowEnd = std::min(rowEnd_, pixelAt(bottom->y, height));
    if (rowFirst >= rowEnd)
        return; // no row's centre on it in this band
    const int turn = std::clamp(pixelAt(middle->y, height), rowFirst, rowEnd);
#endif

    const float dx1 = b.x - a.x, dy1 = b.y - a.y;
    const float dx2 = c.x - a.x, dy2 = c.y - a.y;
    const float area = dx1 * dy2 - dx2 * dy1;
    if (!(std::abs(area) >= 1e-4f))
        return; // seen edge-on
    Pixel* pixels = target.pixels.data();

#if LUMVEX_SSE2
    // One division for the area's reciprocal and the slopes of the long, upper and lower edges
    // (a horizontal edge's lane is not used).
    const __m128 quotients = _mm_div_ps(
        _mm_setr_ps(1.0f, bottom->x - top->x, middle->x - top->x, bottom->x - middle->x),
        _mm_setr_ps(area, bottom->y - top->y, middle->y - top->y, bottom->y - middle->y));
    alignas(16) float q[4];
    _mm_store_ps(q, quotients);
    const __m128 inv = _mm_set1_ps(q[0]);
    // 1 / depth, blue, green, red at corner a, and their gradients across and down.
    const __m128 at = _mm_loadu_ps(a.v);
    const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(b.v), at), d2 = _mm_sub_ps(_mm_loadu_ps(c.v), at);
    const __m128 gx = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(d1, _mm_set1_ps(dy2)), _mm_mul_ps(d2, _mm_set1_ps(dy1))), inv);
    const __m128 gy = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(dx1), d2), _mm_mul_ps(_mm_set1_ps(dx2), d1)), inv);
    const float diz = _mm_cvtss_f32(gx);
    // The colour steps of fillShaded, moved down to the low three lanes.
    const __m128i step = _mm_srli_si128(
        _mm_cvttps_epi32(_mm_mul_ps(_mm_min_ps(_mm_max_ps(gx, _mm_set1_ps(-64.0f)), _mm_set1_ps(64.0f)),
                                    _mm_set1_ps(65536.0f))),
        4);
    const __m128 zero = _mm_setzero_ps(), full = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    const __m128 fixedOne = _mm_set1_ps(65536.0f);
    // Four rows at a time, their ends first: x on the long edge, and on the upper short edge
    // above the turn, the lower one from there on. Clamped to [0.5, width + 2] and
    // [-2, width + 0.5], the first pixel at or past the left end and the right one are those of
    // fillShaded already kept within the row.
    const __m128 topX = _mm_set1_ps(top->x), topY = _mm_set1_ps(top->y);
    const __m128 middleX = _mm_set1_ps(middle->x), middleY = _mm_set1_ps(middle->y);
    const __m128 longSlope = _mm_set1_ps(q[1]), upperSlope = _mm_set1_ps(q[2]), lowerSlope = _mm_set1_ps(q[3]);
    const __m128 leftLow = _mm_set1_ps(0.5f), leftHigh = _mm_set1_ps(float(width) + 2);
    const __m128 rightLow = _mm_set1_ps(-2.0f), rightHigh = _mm_set1_ps(float(width) + 0.5f);
    const __m128 fourRows = _mm_setr_ps(0, 1, 2, 3);
    const __m128i turnRow = _mm_set1_epi32(turn), fourRowNumbers = _mm_setr_epi32(0, 1, 2, 3);
    for (int y0 = rowFirst; y0 < rowEnd; y0 += 4) {
        const __m128 py = _mm_add_ps(_mm_set1_ps(float(y0) + 0.5f), fourRows);
        const __m128 xLong = _mm_add_ps(topX, _mm_mul_ps(_mm_sub_ps(py, topY), longSlope));
        const __m128 xUpper = _mm_add_ps(topX, _mm_mul_ps(_mm_sub_ps(py, topY), upperSlope));
        const __m128 xLower = _mm_add_ps(middleX, _mm_mul_ps(_mm_sub_ps(py, middleY), lowerSlope));
        const __m128 above = _mm_castsi128_ps(_mm_cmpgt_epi32(turnRow, _mm_add_epi32(_mm_set1_epi32(y0), fourRowNumbers)));
        const __m128 xShort = _mm_or_ps(_mm_and_ps(above, xUpper), _mm_andnot_ps(above, xLower));
        alignas(16) std::int32_t starts[4], ends[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(starts), firstPixels(_mm_min_ps(xLong, xShort), leftLow, leftHigh));
        _mm_store_si128(reinterpret_cast<__m128i*>(ends), firstPixels(_mm_max_ps(xLong, xShort), rightLow, rightHigh));
        const int rows = std::min(4, rowEnd - y0);
        for (int k = 0; k < rows; ++k) {
            const int xs = starts[k], xe = ends[k];
            if (xs >= xe)
                continue;
            const int y = y0 + k;
            const float ox = float(xs) + 0.5f - a.x, oy = float(y) + 0.5f - a.y;
            const __m128 value = _mm_add_ps(_mm_add_ps(at, _mm_mul_ps(gx, _mm_set1_ps(ox))), _mm_mul_ps(gy, _mm_set1_ps(oy)));
            const __m128i colour = _mm_cvttps_epi32(
                _mm_mul_ps(_mm_add_ps(_mm_min_ps(_mm_max_ps(value, zero), full), half), fixedOne));
            shadedPixels(depthRow(y), pixels + std::size_t(y) * std::size_t(width), xs, xe, _mm_cvtss_f32(value), diz,
                         _mm_srli_si128(colour, 4), step);
        }
    }
#else
    const float inv = 1.0f / area;
    float gx[4], gy[4];
    for (int k = 0; k < 4; ++k) {
        const float d1 = b.v[k] - a.v[k], d2 = c.v[k] - a.v[k];
        gx[k] = (d1 * dy2 - d2 * dy1) * inv;
        gy[k] = (dx1 * d2 - dx2 * d1) * inv;
    }
    const std::int32_t dColour[3] = {fixedColourStep(gx[1]), fixedColourStep(gx[2]), fixedColourStep(gx[3])};
    const float longSlope = (bottom->x - top->x) / (bottom->y - top->y);
    int from = rowFirst;
    for (int part = 0; part < 2; ++part) {
        const int to = part == 0 ? turn : rowEnd;
        const ShadedCorner& upper = part == 0 ? *top : *middle;
        const ShadedCorner& lower = part == 0 ? *middle : *bottom;
        const float slope = from < to ? (lower.x - upper.x) / (lower.y - upper.y) : 0.0f;
        for (int y = from; y < to; ++y) {
            const float py = float(y) + 0.5f;
            const float xLong = top->x + (py - top->y) * longSlope;
            const float xShort = upper.x + (py - upper.y) * slope;
            const int xs = std::max(0, pixelAt(std::min(xLong, xShort), width));
            const int xe = std::min(width, pixelAt(std::max(xLong, xShort), width));
            if (xs >= xe)
                continue;
            shadedSpan(depthRow(y), pixels + std::size_t(y) * std::size_t(width), xs, xe, py, a.x, a.y, a.v, gx, gy,
                       dColour);
        }
        from = to;
    }
#endif
}

template void Renderer::rasterize<false, false>(const ScreenPolygon&, const Shade&);
template void Renderer::rasterize<false, true>(const ScreenPolygon&, const Shade&);
template void Renderer::rasterize<true, false>(const ScreenPolygon&, const Shade&);
template void Renderer::rasterize<true, true>(const ScreenPolygon&, const Shade&);

} // namespace lumvex
