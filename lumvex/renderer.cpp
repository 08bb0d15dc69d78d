#include "renderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#ifndef LUMVEX_SSE2
#if defined(__SSE2__) || defined(_M_X64)
#define LUMVEX_SSE2 1
#else
#define LUMVEX_SSE2 0
#endif
#endif
#if LUMVEX_SSE2
#include <emmintrin.h>
#endif

namespace lumvex {

namespace {

constexpr int Attributes = 7;
constexpr int MaxPolygon = 16;   // a quad clipped by five planes has at most nine corners
constexpr int BlockPixels = 32;  // perspective is solved exactly every this many pixels
constexpr int ShortBlock = 8;    // a span's last block up to this long is not solved at its end
constexpr float GuardPixels = 1; // the frustum is a little wider than the screen
// Light and fog run along a span in 16.16 fixed point: light 1.0 is LightOne, so that up to
// twice daylight still fits in 15 bits; fog colour is scaled by FogOne. A pixel is
// (texel * light / 256 + fog) / 64, clamped to 255.
constexpr float LightOne = 16384;
constexpr float FogOne = 64;

// Float to 16.16 fixed point, clamped first so that no value can overflow the conversion.
inline std::int32_t toFixed16(float v)
{
    if (!(v > -30000.0f))
        v = -30000.0f;
    if (v > 30000.0f)
        v = 30000.0f;
    return std::int32_t(v * 65536.0f);
}

[[maybe_unused]] inline std::int32_t toFixedLight(float v)
{
    if (!(v > 0.0f))
        return 0;
    return std::int32_t(std::min(v, 32767.0f) * 65536.0f);
}

// std::floor is a library call on baseline x86-64.
inline float floorFast(float v)
{
    if (!(v > -2e9f && v < 2e9f))
        return 0; // out of reach of int, or not a number
    const float t = float(int(v));
    return t > v ? t - 1 : t;
}

inline int ceilToInt(float v) { return int(-floorFast(-v)); }

// exp(-x) for x >= 0, within 0.02 %: fog needs it at every span block.
inline float expNegative(float x)
{
    float y = -x * 1.44269504f; // log2(e)
    if (!(y > -126.0f))
        return 0.0f;
    const float i = floorFast(y);
    const float f = y - i;
    const float p = 1.0f + f * (0.69583356f + f * (0.22606716f + f * 0.07944023f));
    const std::uint32_t bits = std::uint32_t(int(i) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

inline Pixel lerpPixel(Pixel a, Pixel b, std::uint32_t f)
{
    const std::uint32_t g = 256 - f;
    const std::uint32_t rb = (((a & 0xFF00FFu) * g + (b & 0xFF00FFu) * f) >> 8) & 0xFF00FFu;
    const std::uint32_t gg = (((a & 0x00FF00u) * g + (b & 0x00FF00u) * f) >> 8) & 0x00FF00u;
    return rb | gg;
}

// floor(log2(sqrt(x))) for x >= 1 read from the float's exponent; 0 below.
inline int halfLog2Floor(float x)
{
    if (!(x >= 1.0f))
        return 0;
    if (x > 1e30f)
        return 60;
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (int((bits >> 23) & 0xFF) - 127) >> 1;
}

// std::fill of a 32-bit value stays a scalar loop at -O2.
void fillPixels(Pixel* pixels, std::size_t count, Pixel value)
{
    std::size_t i = 0;
#if LUMVEX_SSE2
    const __m128i four = _mm_set1_epi32(int(value));
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), four);
#endif
    for (; i < count; ++i)
        pixels[i] = value;
}

inline bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// The four light map texels around (s, t), clamped to the map, and the weights between them
// in 1/256 steps.
struct LightmapTaps {
    const Pixel* row0;
    const Pixel* row1;
    int x0, x1, fx, fy;
};

[[gnu::always_inline]] inline LightmapTaps lightmapTaps(const Lightmap& map, float s, float t)
{
    const float maxS = float(map.width - 1), maxT = float(map.height - 1);
    if (!(s > 0.0f)) s = 0.0f;
    if (!(t > 0.0f)) t = 0.0f;
    if (s > maxS) s = maxS;
    if (t > maxT) t = maxT;
    const int x0 = int(s), y0 = int(t);
    const int x1 = std::min(x0 + 1, map.width - 1), y1 = std::min(y0 + 1, map.height - 1);
    return {map.texels.data() + std::size_t(y0) * std::size_t(map.width),
            map.texels.data() + std::size_t(y1) * std::size_t(map.width), x0, x1,
            int((s - float(x0)) * 256.0f), int((t - float(y0)) * 256.0f)};
}

// Light map texel at (s, t), bilinear, in 1/128 units per channel.
[[maybe_unused, gnu::always_inline]] inline void sampleLightmap(const Lightmap& map, float s, float t, int out[3])
{
    const LightmapTaps k = lightmapTaps(map, s, t);
    const auto fx = std::uint32_t(k.fx), fy = std::uint32_t(k.fy);
    const Pixel p = lerpPixel(lerpPixel(k.row0[k.x0], k.row0[k.x1], fx), lerpPixel(k.row1[k.x0], k.row1[k.x1], fx), fy);
    out[0] = int((p >> 16) & 0xFF);
    out[1] = int((p >> 8) & 0xFF);
    out[2] = int(p & 0xFF);
}

#if LUMVEX_SSE2
// toFixedLight on four values.
inline __m128i toFixedLight(__m128 v)
{
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(32767.0f)); // max turns NaN into 0
    return _mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(65536.0f)));
}

// sampleLightmap with the channels as blue, green, red, alpha; the same integer steps as
// lerpPixel, in 16-bit lanes, where a * (256 - f) + b * f still fits.
inline __m128i sampleLightmap(const Lightmap& map, float s, float t)
{
    const LightmapTaps k = lightmapTaps(map, s, t);
    const Pixel* row0 = k.row0;
    const Pixel* row1 = k.row1;
    const int x0 = k.x0, x1 = k.x1, fx = k.fx, fy = k.fy;
    const __m128i zero = _mm_setzero_si128();
    auto lerp = [](__m128i a, __m128i b, int f) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(short(256 - f))),
                                            _mm_mullo_epi16(b, _mm_set1_epi16(short(f)))), 8);
    };
    // The top row's pair in the low half, the bottom row's in the high half.
    const __m128i left = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(row0[x0])), _mm_cvtsi32_si128(int(row1[x0]))), zero);
    const __m128i right = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(row0[x1])), _mm_cvtsi32_si128(int(row1[x1]))), zero);
    const __m128i across = lerp(left, right, fx);
    return _mm_unpacklo_epi16(lerp(across, _mm_unpackhi_epi64(across, across), fy), zero);
}
#endif

} // namespace

struct Renderer::ScreenPolygon {
    struct Corner {
        float x, y;
        float v[1 + Attributes]; // 1 / depth, then each attribute divided by depth
    };
    Corner c[MaxPolygon];
    int count = 0;
};

void Renderer::beginFrame(Image& target, const Camera& camera, const RenderOptions& options, Pixel background)
{
    target_ = &target;
    camera_ = camera;
    options_ = options;
    polygonsDrawn_ = 0;
    const std::size_t pixels = std::size_t(std::max(0, target.width)) * std::size_t(std::max(0, target.height));
    target.pixels.resize(pixels);
    fillPixels(target.pixels.data(), pixels, background | 0xFF000000u);
    depth_.resize(pixels);
    depthRowStamps_.resize(std::size_t(std::max(0, target.height)), 0);
    clearDepth();
    if (white_.levels.empty())
        white_ = Texture::fromImage(Image{1, 1, {0xFFFFFFFFu}});

    const float yaw = radians(camera.yawDegrees);
    const float pitch = radians(std::clamp(camera.pitchDegrees, -89.0f, 89.0f));
    forward_ = {std::cos(pitch) * std::cos(yaw), std::sin(pitch), -std::cos(pitch) * std::sin(yaw)};
    right_ = {std::sin(yaw), 0, std::cos(yaw)};
    up_ = cross(right_, forward_);

    const float w = float(target.width), h = float(target.height);
    const float fov = std::clamp(camera.horizontalFovDegrees, 10.0f, 170.0f);
    centerX_ = w * 0.5f;
    centerY_ = h * 0.5f;
    focal_ = centerX_ / std::tan(radians(fov) * 0.5f);
    const float g = GuardPixels;
    const float nearPlane = std::max(0.01f, camera.nearPlane);
    const float planes[5][4] = {
        {0, 0, 1, -nearPlane},
        {focal_, 0, centerX_ + g, 0},
        {-focal_, 0, w + g - centerX_, 0},
        {0, -focal_, centerY_ + g, 0},
        {0, focal_, h + g - centerY_, 0},
    };
    std::memcpy(clipPlanes_, planes, sizeof planes);
}

Vec3 Renderer::toView(Vec3 world) const
{
    const Vec3 d = world - camera_.eye;
    return {dot(d, right_), dot(d, up_), dot(d, forward_)};
}

void Renderer::clearDepth()
{
    ++depthStamp_; // rows are emptied as polygons reach them, see depthRow
}

float* Renderer::depthRow(int y)
{
    const std::size_t width = std::size_t(target_->width);
    float* row = depth_.data() + std::size_t(y) * width;
    if (depthRowStamps_[std::size_t(y)] != depthStamp_) {
        std::fill(row, row + width, 0.0f);
        depthRowStamps_[std::size_t(y)] = depthStamp_;
    }
    return row;
}

void Renderer::drawSurfaces(std::span<const Surface> surfaces)
{
    if (!target_)
        return;
    const Vec3 eye = camera_.eye;
    sortBuffer_.clear();
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        const Surface& s = surfaces[i];
        // back-face culling: the eye is behind the surface's plane
        if (dot(s.normal, eye - s.corners[0]) <= 0)
            continue;
        const Vec3 nearest{std::clamp(eye.x, s.bounds.min.x, s.bounds.max.x),
                           std::clamp(eye.y, s.bounds.min.y, s.bounds.max.y),
                           std::clamp(eye.z, s.bounds.min.z, s.bounds.max.z)};
        const Vec3 d = nearest - eye;
        sortBuffer_.push_back({dot(d, d), std::uint32_t(i)});
    }
    std::sort(sortBuffer_.begin(), sortBuffer_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    Shade shade;
    shade.fog = options_.fog;
    shade.fogDensity = options_.fogDensity;
    shade.fogRgb[0] = float((options_.fogColor >> 16) & 0xFF);
    shade.fogRgb[1] = float((options_.fogColor >> 8) & 0xFF);
    shade.fogRgb[2] = float(options_.fogColor & 0xFF);
    for (const auto& entry : sortBuffer_) {
        const Surface& s = surfaces[entry.second];
        if (!s.texture || s.texture->levels.empty() || s.texture->levels[0].width <= 0)
            shade.texture = &white_;
        else
            shade.texture = s.texture;
        shade.lightmap = (options_.lightmaps && !s.glows && s.lightmap && s.lightmap->width > 0 &&
                          s.lightmap->height > 0 &&
                          s.lightmap->texels.size() == std::size_t(s.lightmap->width) * std::size_t(s.lightmap->height))
                             ? s.lightmap
                             : nullptr;
        ClipVertex quad[4];
        for (int k = 0; k < 4; ++k) {
            const Vec3 p = toView(s.corners[k]);
            quad[k] = {p.x, p.y, p.z, {s.uv[k].x, s.uv[k].y, s.lightUv[k].x, s.lightUv[k].y, 1, 1, 1}};
        }
        drawPolygon(quad, 4, shade);
    }
}

void Renderer::drawMesh(const TriangleMesh& mesh, const Mat4& toWorld, const MeshLighting& lighting)
{
    if (!target_)
        return;
    Mat4 view;
    view.m[0][0] = right_.x; view.m[1][0] = right_.y; view.m[2][0] = right_.z;
    view.m[0][1] = up_.x; view.m[1][1] = up_.y; view.m[2][1] = up_.z;
    view.m[0][2] = forward_.x; view.m[1][2] = forward_.y; view.m[2][2] = forward_.z;
    view.m[3][0] = -dot(right_, camera_.eye);
    view.m[3][1] = -dot(up_, camera_.eye);
    view.m[3][2] = -dot(forward_, camera_.eye);
    drawMeshIn(mesh, view * toWorld, toWorld, lighting);
}

void Renderer::drawEyeMesh(const TriangleMesh& mesh, const Mat4& toEye, const MeshLighting& lighting)
{
    if (!target_)
        return;
    // The eye frame looks along -z; the renderer's view space counts depth along +z.
    const Mat4 flip = Mat4::scale({1, 1, -1});
    Mat4 eyeToWorld;
    eyeToWorld.m[0][0] = right_.x; eyeToWorld.m[0][1] = right_.y; eyeToWorld.m[0][2] = right_.z;
    eyeToWorld.m[1][0] = up_.x; eyeToWorld.m[1][1] = up_.y; eyeToWorld.m[1][2] = up_.z;
    eyeToWorld.m[2][0] = -forward_.x; eyeToWorld.m[2][1] = -forward_.y; eyeToWorld.m[2][2] = -forward_.z;
    drawMeshIn(mesh, flip * toEye, eyeToWorld * toEye, lighting);
}

void Renderer::drawMeshIn(const TriangleMesh& mesh, const Mat4& toView, const Mat4& normalToWorld,
                          const MeshLighting& lighting)
{
    meshVertices_.resize(mesh.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const Vertex& v = mesh.vertices[i];
        const Vec3 p = toView.transformPoint(v.position);
        Vec3 light{1, 1, 1};
        if (options_.lightmaps) {
            const Vec3 n = normalize(normalToWorld.transformDirection(v.normal));
            light = lighting.ambient + lighting.lightColour * std::max(0.0f, dot(n, lighting.towardLight));
        }
        const float r = float((v.color >> 16) & 0xFF) / 255.0f;
        const float g = float((v.color >> 8) & 0xFF) / 255.0f;
        const float b = float(v.color & 0xFF) / 255.0f;
        meshVertices_[i] = {p.x, p.y, p.z, {v.uv.x, v.uv.y, 0, 0, light.x * r, light.y * g, light.z * b}};
    }

    Shade shade;
    const Texture* texture = mesh.texture.get();
    shade.texture = (texture && !texture->levels.empty() && texture->levels[0].width > 0 &&
                     texture->levels[0].height > 0)
                        ? texture
                        : &white_;
    shade.fog = options_.fog;
    shade.fogDensity = options_.fogDensity;
    shade.fogRgb[0] = float((options_.fogColor >> 16) & 0xFF);
    shade.fogRgb[1] = float((options_.fogColor >> 8) & 0xFF);
    shade.fogRgb[2] = float(options_.fogColor & 0xFF);

    const std::size_t vertexCount = meshVertices_.size();
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue; // a broken index names no vertex
        const ClipVertex tri[3] = {meshVertices_[i0], meshVertices_[i1], meshVertices_[i2]};
        // back-face culling: view space is left-handed, so a front face's edge cross product
        // points away from the eye
        const Vec3 p0{tri[0].x, tri[0].y, tri[0].z};
        const Vec3 e1 = Vec3{tri[1].x, tri[1].y, tri[1].z} - p0;
        const Vec3 e2 = Vec3{tri[2].x, tri[2].y, tri[2].z} - p0;
        if (!(dot(cross(e1, e2), p0) > 0))
            continue;
        drawPolygon(tri, 3, shade);
    }
}

void Renderer::drawSky(const SkyLook& sky)
{
    if (!target_ || !sky.clouds || sky.clouds->levels.empty())
        return;
    constexpr float Reach = 24000;
    const Vec3 e = camera_.eye;
    const float y = e.y + sky.height;
    const Vec3 corners[4] = {{e.x + Reach, y, e.z - Reach}, {e.x + Reach, y, e.z + Reach},
                             {e.x - Reach, y, e.z + Reach}, {e.x - Reach, y, e.z - Reach}};
    ClipVertex quad[4];
    for (int k = 0; k < 4; ++k) {
        const Vec3 p = toView(corners[k]);
        quad[k] = {p.x, p.y, p.z, {corners[k].x / sky.repeat, corners[k].z / sky.repeat, 0, 0, 1, 1, 1}};
    }
    Shade shade;
    shade.texture = sky.clouds;
    shade.fog = true;
    shade.fogDensity = sky.hazeDensity;
    shade.fogRgb[0] = sky.horizon.x * 255.0f;
    shade.fogRgb[1] = sky.horizon.y * 255.0f;
    shade.fogRgb[2] = sky.horizon.z * 255.0f;
    if (options_.fog) {
        shade.veil = std::clamp(sky.fogVeil, 0.0f, 1.0f);
        shade.veilRgb[0] = float((options_.fogColor >> 16) & 0xFF);
        shade.veilRgb[1] = float((options_.fogColor >> 8) & 0xFF);
        shade.veilRgb[2] = float(options_.fogColor & 0xFF);
    }
    drawPolygon(quad, 4, shade);
}

void Renderer::drawPolygon(const ClipVertex* vertices, int count, const Shade& shade)
{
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
    ++polygonsDrawn_;

    const Image& base = shade.texture->levels[0];
    const bool pow2 = isPowerOfTwo(base.width) && isPowerOfTwo(base.height);
    const bool bilinear = options_.bilinearFilter;
    if (bilinear && pow2)
        rasterize<true, true>(polygon, shade);
    else if (pow2)
        rasterize<false, true>(polygon, shade);
    else if (bilinear)
        rasterize<true, false>(polygon, shade);
    else
        rasterize<false, false>(polygon, shade);
}

template <bool Bilinear, bool PowerOfTwo>
void Renderer::rasterize(const ScreenPolygon& polygon, const Shade& shade)
{
    constexpr int Values = 1 + Attributes;
    const int n = polygon.count;
    const auto* c = polygon.c;

    // Every value divided by depth is an affine function of the screen position: find its
    // gradient from the widest triangle of the fan.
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
        return; // seen edge-on
    const float dx1 = c[best].x - c[0].x, dy1 = c[best].y - c[0].y;
    const float dx2 = c[best + 1].x - c[0].x, dy2 = c[best + 1].y - c[0].y;
    const float inv = 1.0f / bestArea;
    float gx[Values], gy[Values];
    for (int k = 0; k < Values; ++k) {
        const float d1 = c[best].v[k] - c[0].v[k], d2 = c[best + 1].v[k] - c[0].v[k];
        gx[k] = (d1 * dy2 - d2 * dy1) * inv;
        gy[k] = (dx1 * d2 - dx2 * d1) * inv;
    }

    struct Edge {
        float top, bottom, x, slope;
    };
    Edge edges[MaxPolygon];
    int edgeCount = 0;
    float yMin = c[0].y, yMax = c[0].y;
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
        edges[edgeCount++] = {t.y, u.y, t.x, (u.x - t.x) / (u.y - t.y)};
    }

    Image& target = *target_;
    const int width = target.width, height = target.height;
    const int rowFirst = std::max(0, ceilToInt(std::clamp(yMin, -2.0f, float(height) + 2) - 0.5f));
    const int rowEnd = std::min(height, ceilToInt(std::clamp(yMax, -2.0f, float(height) + 2) - 0.5f));

    const Texture& texture = *shade.texture;
    const int levelCount = int(texture.levels.size());
    const float baseW = float(texture.levels[0].width), baseH = float(texture.levels[0].height);
    const int mipBias = options_.lowResMips ? 2 : 0;
    const float keep = 1.0f - shade.veil;
    const float fogLimit = shade.fog ? 1.0f : 0.0f;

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
        const float f = fogLimit > 0 ? 1.0f - expNegative(z * shade.fogDensity) : 0.0f;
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
        const float f = fogLimit > 0 ? 1.0f - expNegative(z * shade.fogDensity) : 0.0f;
        const float lit = (1.0f - f) * keep;
        for (int k = 0; k < 3; ++k) {
            e.light[2 - k] = toFixedLight(light[k] * lit * LightOne);
            // half a step, so that the final shift rounds to nearest
            e.fog[2 - k] = toFixedLight((shade.fogRgb[k] * f * keep + shade.veilRgb[k] * shade.veil) * FogOne + 32.0f);
        }
    };
#endif

    for (int y = rowFirst; y < rowEnd; ++y) {
        const float py = float(y) + 0.5f;
        float xl = 1e30f, xr = -1e30f;
        for (int i = 0; i < edgeCount; ++i) {
            const Edge& e = edges[i];
            if (py < e.top || py >= e.bottom)
                continue;
            const float x = e.x + (py - e.top) * e.slope;
            xl = std::min(xl, x);
            xr = std::max(xr, x);
        }
        if (!(xl <= xr))
            continue;
        const int xs = std::max(0, ceilToInt(std::clamp(xl, -2.0f, float(width) + 2) - 0.5f));
        const int xe = std::min(width, ceilToInt(std::clamp(xr, -2.0f, float(width) + 2) - 0.5f));
        if (xs >= xe)
            continue;

        float at[Values];
        const float ox = float(xs) + 0.5f - c[0].x, oy = py - c[0].y;
        for (int k = 0; k < Values; ++k)
            at[k] = c[0].v[k] + gx[k] * ox + gy[k] * oy;

        float* zrow = depthRow(y);
        Pixel* crow = target.pixels.data() + std::size_t(y) * std::size_t(width);
        End e0, e1;
        bool solvedStart = false;
        int x = xs;
        while (x < xe) {
            const int count = std::min(BlockPixels, xe - x);
            // Early depth test for the whole block: a block hidden behind what is drawn already
            // costs no perspective division, light map or fog.
            {
                float probe = at[0];
                int i = 0;
                while (i < count && !(probe > zrow[x + i])) {
                    probe += gx[0];
                    ++i;
                }
                if (i == count) {
                    for (int k = 0; k < Values; ++k)
                        at[k] += gx[k] * float(count);
                    x += count;
                    solvedStart = false;
                    continue;
                }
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
            std::uint32_t U = std::uint32_t(toFixed16(u0)), V = std::uint32_t(toFixed16(v0));
            const std::uint32_t dU = std::uint32_t(toFixed16((u1 - u0) * invSteps));
            const std::uint32_t dV = std::uint32_t(toFixed16((v1 - v0) * invSteps));
            if constexpr (Bilinear) {
                U -= 0x8000; // texel centres sit half a texel in
                V -= 0x8000;
            }
            std::int32_t dL[3], dF[3];
            for (int k = 0; k < 3; ++k) {
                dL[k] = std::int32_t(float(e1.light[k] - e0.light[k]) * invSteps);
                dF[k] = std::int32_t(float(e1.fog[k] - e0.fog[k]) * invSteps);
            }
            float iz = at[0];
            const float diz = gx[0];
            const Pixel* texels = img.pixels.data();
            // Unsigned, so that the wrapped offsets need no widening from a signed int.
            const std::uint32_t maskU = std::uint32_t(tw - 1), maskV = std::uint32_t(th - 1);
            const int shiftV = PowerOfTwo ? std::countr_zero(unsigned(tw)) : 0;

            auto wholePart = [](std::uint32_t fixed) { return std::int32_t(fixed) >> 16; };
            auto row = [&](std::int32_t ty) -> const Pixel* {
                if constexpr (PowerOfTwo) {
                    return texels + ((std::uint32_t(ty) & maskV) << shiftV);
                } else {
                    ty %= th;
                    if (ty < 0) ty += th;
                    return texels + std::size_t(ty) * std::size_t(tw);
                }
            };
            auto column = [&](std::int32_t tx) -> std::size_t {
                if constexpr (PowerOfTwo) {
                    return std::uint32_t(tx) & maskU;
                } else {
                    tx %= tw;
                    if (tx < 0) tx += tw;
                    return std::size_t(tx);
                }
            };

#if LUMVEX_SSE2
            const __m128i zero = _mm_setzero_si128();
            // Light (low half) and fog (high half) step along the block in whole 16-bit units:
            // over one block the dropped fractions add up to less than 0.2 %.
            auto half = [](std::int32_t v) { return short(v >> 16); };
            auto halfStep = [&](std::int32_t d) { return short(std::clamp(d / 65536, -32767, 32767)); };
            __m128i lf = _mm_setr_epi16(half(e0.light[0]), half(e0.light[1]), half(e0.light[2]), 0,
                                        half(e0.fog[0]), half(e0.fog[1]), half(e0.fog[2]), 0);
            const __m128i dLF = _mm_setr_epi16(halfStep(dL[0]), halfStep(dL[1]), halfStep(dL[2]), 0,
                                               halfStep(dF[0]), halfStep(dF[1]), halfStep(dF[2]), 0);
            // The bilinear weights, 7 bits each, step with U and V in whole 16-bit lanes: their
            // fractions in the low four lanes for V, the high four for U.
            auto low16 = [](std::uint32_t v) { return short(std::uint16_t(v)); };
            __m128i fraction = _mm_setr_epi16(low16(V), low16(V), low16(V), low16(V),
                                              low16(U), low16(U), low16(U), low16(U));
            const __m128i dFraction = _mm_setr_epi16(low16(dV), low16(dV), low16(dV), low16(dV),
                                                     low16(dU), low16(dU), low16(dU), low16(dU));
            for (int i = 0; i < count; ++i) {
                const int px = x + i;
                if (iz > zrow[px]) {
                    zrow[px] = iz;
                    __m128i t16;
                    if constexpr (Bilinear) {
                        const std::int32_t tx = wholePart(U), ty = wholePart(V);
                        const Pixel* r0 = row(ty);
                        const Pixel* r1 = row(ty + 1);
                        const std::size_t x0 = column(tx), x1 = column(tx + 1);
                        const __m128i top = _mm_unpacklo_epi8(
                            _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r0[x0])), _mm_cvtsi32_si128(int(r0[x1]))), zero);
                        const __m128i bottom = _mm_unpacklo_epi8(
                            _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(r1[x0])), _mm_cvtsi32_si128(int(r1[x1]))), zero);
                        const __m128i weights = _mm_srli_epi16(fraction, 9);
                        const __m128i fy = _mm_unpacklo_epi64(weights, weights);
                        const __m128i fx = _mm_unpackhi_epi64(weights, weights);
                        const __m128i vert = _mm_add_epi16(top, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(bottom, top), fy), 7));
                        const __m128i right = _mm_unpackhi_epi64(vert, vert);
                        t16 = _mm_add_epi16(vert, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(right, vert), fx), 7));
                    } else {
                        t16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(row(wholePart(V))[column(wholePart(U))])), zero);
                    }
                    __m128i sum = _mm_mulhi_epu16(_mm_slli_epi16(t16, 8), lf);
                    sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_unpackhi_epi64(lf, lf)), 6);
                    crow[px] = Pixel(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum))) | 0xFF000000u;
                }
                iz += diz;
                U += dU;
                V += dV;
                fraction = _mm_add_epi16(fraction, dFraction);
                lf = _mm_add_epi16(lf, dLF);
            }
#else
            // Light and fog step in unsigned too: a steep fog edge over a short block can carry
            // the step after the last pixel past the signed range.
            std::uint32_t L[3], F[3], dLu[3], dFu[3];
            for (int k = 0; k < 3; ++k) {
                L[k] = std::uint32_t(e0.light[k]);
                F[k] = std::uint32_t(e0.fog[k]);
                dLu[k] = std::uint32_t(dL[k]);
                dFu[k] = std::uint32_t(dF[k]);
            }
            for (int i = 0; i < count; ++i) {
                const int px = x + i;
                if (iz > zrow[px]) {
                    zrow[px] = iz;
                    Pixel t;
                    if constexpr (Bilinear) {
                        const std::int32_t tx = wholePart(U), ty = wholePart(V);
                        const Pixel* r0 = row(ty);
                        const Pixel* r1 = row(ty + 1);
                        const std::size_t x0 = column(tx), x1 = column(tx + 1);
                        const std::uint32_t fx = (U >> 8) & 0xFF, fy = (V >> 8) & 0xFF;
                        t = lerpPixel(lerpPixel(r0[x0], r0[x1], fx), lerpPixel(r1[x0], r1[x1], fx), fy);
                    } else {
                        t = row(wholePart(V))[column(wholePart(U))];
                    }
                    Pixel out = 0xFF000000u;
                    for (int k = 0; k < 3; ++k) {
                        const std::uint32_t channel = (t >> (8 * k)) & 0xFF;
                        const std::uint32_t v = ((channel * std::uint32_t(wholePart(L[k]))) >> 8) + std::uint32_t(wholePart(F[k]));
                        out |= std::min(v >> 6, 255u) << (8 * k);
                    }
                    crow[px] = out;
                }
                iz += diz;
                U += dU;
                V += dV;
                for (int k = 0; k < 3; ++k) {
                    L[k] += dLu[k];
                    F[k] += dFu[k];
                }
            }
#endif

            x += count;
            for (int k = 0; k < Values; ++k)
                at[k] = next[k];
            e0 = e1;
            solvedStart = steps == count;
        }
    }
}

} // namespace lumvex
