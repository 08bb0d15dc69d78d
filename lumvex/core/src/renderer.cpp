#include <lumvex/core/renderer.h>

#include "pixelmath.h"
#include "rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumvex {

namespace {

constexpr float GuardPixels = 1; // the frustum is a little wider than the screen

// A colour's red, green and blue as floats, 0..255.
void unpackRgb(Pixel colour, float rgb[3])
{
    rgb[0] = float((colour >> 16) & 0xFF);
    rgb[1] = float((colour >> 8) & 0xFF);
    rgb[2] = float(colour & 0xFF);
}

} // namespace

Vec3 viewDirection(const Camera& camera)
{
    const float yaw = radians(camera.yawDegrees);
    const float pitch = radians(std::clamp(camera.pitchDegrees, -89.0f, 89.0f));
    return {std::cos(pitch) * std::cos(yaw), std::sin(pitch), -std::cos(pitch) * std::sin(yaw)};
}

CameraAxes::CameraAxes(const Camera& camera)
    : eye(camera.eye)
{
    const float yaw = radians(camera.yawDegrees);
    forward = viewDirection(camera);
    right = {std::sin(yaw), 0, std::cos(yaw)};
    up = cross(right, forward);
    worldToView.m[0][0] = right.x; worldToView.m[1][0] = right.y; worldToView.m[2][0] = right.z;
    worldToView.m[0][1] = up.x; worldToView.m[1][1] = up.y; worldToView.m[2][1] = up.z;
    worldToView.m[0][2] = forward.x; worldToView.m[1][2] = forward.y; worldToView.m[2][2] = forward.z;
    worldToView.m[3][0] = -dot(right, camera.eye);
    worldToView.m[3][1] = -dot(up, camera.eye);
    worldToView.m[3][2] = -dot(forward, camera.eye);
    eyeToWorld.m[0][0] = right.x; eyeToWorld.m[0][1] = right.y; eyeToWorld.m[0][2] = right.z;
    eyeToWorld.m[1][0] = up.x; eyeToWorld.m[1][1] = up.y; eyeToWorld.m[1][2] = up.z;
    eyeToWorld.m[2][0] = -forward.x; eyeToWorld.m[2][1] = -forward.y; eyeToWorld.m[2][2] = -forward.z;
}

float focalLength(const Camera& camera, float halfWidth)
{
    const float fov = std::clamp(camera.horizontalFovDegrees, 10.0f, 170.0f);
    return halfWidth / std::tan(radians(fov) * 0.5f);
}

void Renderer::beginFrame(Image& target, const Camera& camera, const RenderOptions& options, Pixel background,
                          int rowBegin, int rowEnd)
{
    target_ = &target;
    camera_ = camera;
    options_ = options;
    const std::size_t pixels = std::size_t(std::max(0, target.width)) * std::size_t(std::max(0, target.height));
    if (target.pixels.size() != pixels)
        target.pixels.resize(pixels);
    rowBegin_ = std::clamp(rowBegin, 0, std::max(0, target.height));
    rowEnd_ = std::clamp(rowEnd, rowBegin_, std::max(0, target.height));
    const std::size_t bandPixels = std::size_t(std::max(0, target.width)) * std::size_t(rowEnd_ - rowBegin_);
    fillPixels(target.pixels.data() + std::size_t(rowBegin_) * std::size_t(std::max(0, target.width)), bandPixels,
               background | 0xFF000000u);
    depth_.resize(bandPixels);
    depthRowStamps_.resize(std::size_t(rowEnd_ - rowBegin_), 0);
    clearDepth();
    if (white_.levels.empty())
        white_ = Texture::fromImage(Image{1, 1, {0xFFFFFFFFu}});
    placeCamera(camera);
}

void Renderer::beginOverlay(Image& target, const Camera& camera)
{
    target_ = &target;
    camera_ = camera;
    rowBegin_ = 0;
    rowEnd_ = std::max(0, target.height);
    placeCamera(camera);
}

void Renderer::placeCamera(const Camera& camera)
{
    const Image& target = *target_;
    axes_ = CameraAxes(camera);

    const float w = float(target.width), h = float(target.height);
    centerX_ = w * 0.5f;
    centerY_ = h * 0.5f;
    focal_ = focalLength(camera, centerX_);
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
    // A little wider than the band, as the frustum is than the screen.
    const float top = float(rowBegin_) - 2 * g, bottom = float(rowEnd_) + 2 * g;
    const float band[2][4] = {{0, -focal_, centerY_ - top, 0}, {0, focal_, bottom - centerY_, 0}};
    std::memcpy(bandPlanes_, band, sizeof band);
}

Vec3 Renderer::toView(Vec3 world) const { return axes_.toView(world); }

void Renderer::clearDepth()
{
    ++depthStamp_; // rows are emptied as polygons reach them, see depthRow
}

const float* Renderer::drawnDepthRow(int y) const
{
    const std::size_t band = std::size_t(y - rowBegin_);
    if (depthRowStamps_[band] != depthStamp_)
        return nullptr;
    return depth_.data() + band * std::size_t(target_->width);
}

void Renderer::drawCard(const Image& card, Vec3 anchor, float opacity)
{
    if (!target_ || card.width <= 0 || card.height <= 0
        || card.pixels.size() != std::size_t(card.width) * std::size_t(card.height) || !(opacity > 0))
        return;
    const Vec3 p = toView(anchor);
    if (!(p.z >= std::max(0.01f, camera_.nearPlane)))
        return; // behind the eye
    const float sx = centerX_ + focal_ * p.x / p.z, sy = centerY_ - focal_ * p.y / p.z;
    if (!(std::abs(sx) < 1e6f && std::abs(sy) < 1e6f))
        return;
    const int width = target_->width, height = target_->height;
    int x0 = int(std::lround(sx - float(card.width) * 0.5f)), y0 = int(std::lround(sy)) - card.height;
    // While its anchor is in view across, the card is kept whole inside the view, so that
    // words over a partner at its edge stay readable, and over one so close that the head
    // rises out of the view too.
    if (sx >= 0 && sx < float(width)) {
        x0 = std::clamp(x0, 0, std::max(0, width - card.width));
        y0 = std::clamp(y0, 0, std::max(0, height - card.height));
    }
    const int xs = std::max(0, x0), xe = std::min(width, x0 + card.width);
    const int ys = std::max(rowBegin_, y0), ye = std::min(rowEnd_, y0 + card.height);
    const std::uint32_t fade = std::uint32_t(std::lround(std::min(opacity, 1.0f) * 256.0f));
    for (int y = ys; y < ye; ++y) {
        const Pixel* src = card.pixels.data() + std::size_t(y - y0) * std::size_t(card.width);
        Pixel* dst = target_->pixels.data() + std::size_t(y) * std::size_t(width);
        for (int x = xs; x < xe; ++x) {
            const Pixel c = src[x - x0];
            const std::uint32_t a = ((c >> 24) * fade) >> 8;
            if (a == 0)
                continue;
            if (a == 255) { // an opaque pixel of a card shown whole
                dst[x] = c;
                continue;
            }
            // premultiplied: out = card * fade + frame * (1 - card alpha * fade)
            const std::uint32_t keep = 256 - a - (a >> 7);
            const std::uint32_t rb = ((((c & 0xFF00FFu) * fade) >> 8) & 0xFF00FFu) + ((((dst[x] & 0xFF00FFu) * keep) >> 8) & 0xFF00FFu);
            const std::uint32_t g = ((((c & 0x00FF00u) * fade) >> 8) & 0x00FF00u) + ((((dst[x] & 0x00FF00u) * keep) >> 8) & 0x00FF00u);
            dst[x] = 0xFF000000u | (rb & 0xFF00FFu) | (g & 0x00FF00u);
        }
    }
}

void Renderer::drawGroundShadow(Vec3 centre, float radius, float strength)
{
    if (!target_ || !(radius > 0) || !(strength > 0) || !isFinite(centre))
        return;
    const Vec3 eye = camera_.eye;
    const float lift = eye.y - centre.y;
    if (!(lift > 0.5f))
        return; // the eye at or below the ground sees no top side
    // The disc's screen rectangle from its bounding square's corners. A square wholly behind
    // the eye shows nothing (the figure stands behind the viewer); one that reaches past the
    // eye widens the rectangle to the whole view.
    const int width = target_->width, height = target_->height;
    float minX = float(width), maxX = 0, minY = float(height), maxY = 0;
    int behind = 0;
    for (int k = 0; k < 4; ++k) {
        const Vec3 corner = centre + Vec3{k & 1 ? radius : -radius, 0, k & 2 ? radius : -radius};
        const Vec3 p = toView(corner);
        if (p.z < 0.5f) {
            ++behind;
            continue;
        }
        const float x = centerX_ + focal_ * p.x / p.z, y = centerY_ - focal_ * p.y / p.z;
        minX = std::min(minX, x); maxX = std::max(maxX, x);
        minY = std::min(minY, y); maxY = std::max(maxY, y);
    }
    if (behind == 4)
        return;
    const bool whole = behind > 0;
    const int xs = whole ? 0 : std::max(0, int(std::floor(minX))), xe = whole ? width : std::min(width, int(std::ceil(maxX)) + 1);
    const int ys = std::max(rowBegin_, whole ? 0 : int(std::floor(minY)));
    const int ye = std::min(rowEnd_, whole ? height : int(std::ceil(maxY)) + 1);
    if (xs >= xe || ys >= ye)
        return;
    float fogRgb[3];
    unpackRgb(options_.fogColor, fogRgb);
    // The camera never rolls, so `axes_.right` is level: along a row the ray's fall and with it the
    // distance to the ground stay the same, and the ground point moves by a fixed step.
    for (int y = ys; y < ye; ++y) {
        const float* zrow = drawnDepthRow(y);
        if (!zrow)
            continue;
        const Vec3 rowDir = axes_.forward * focal_ + axes_.up * (centerY_ - (float(y) + 0.5f)) + axes_.right * (float(xs) + 0.5f - centerX_);
        if (!(rowDir.y < -1e-6f))
            continue; // looks level or up: never meets the ground
        const float t = -lift / rowDir.y;
        // The disc's depth along the view is t * focal; the surface drawn there must lie at it
        // (within a little): nearer hides the disc, farther is a floor below it.
        const float discIz = 1.0f / (t * focal_);
        const float nearIz = discIz * 1.01f, farIz = discIz * 0.97f;
        const float veilAmount = options_.fog ? 1.0f - expNegative(t * focal_ * options_.fogDensity) : 0.0f;
        const int veil[3] = {int(fogRgb[0] * veilAmount + 0.5f), int(fogRgb[1] * veilAmount + 0.5f),
                             int(fogRgb[2] * veilAmount + 0.5f)};
        // The ground point in units of the radius, and its step from pixel to pixel.
        float u = (eye.x + rowDir.x * t - centre.x) / radius, v = (eye.z + rowDir.z * t - centre.z) / radius;
        const float du = axes_.right.x * t / radius, dv = axes_.right.z * t / radius;
        if (!(std::abs(u) < 1e6f && std::abs(v) < 1e6f))
            continue;
        Pixel* row = target_->pixels.data() + std::size_t(y) * std::size_t(width);
        for (int x = xs; x < xe; ++x, u += du, v += dv) {
            const float r2 = u * u + v * v;
            if (r2 >= 1 || zrow[x] > nearIz || zrow[x] < farIz)
                continue;
            const float fall = 1 - r2;
            const int shade = int(strength * fall * fall * 256.0f); // 0..256
            const Pixel c = row[x];
            Pixel out = 0xFF000000u;
            for (int k = 0; k < 3; ++k) {
                const int value = int((c >> (16 - 8 * k)) & 0xFF);
                const int lit = std::max(0, value - veil[k]); // the fog laid over it stays
                out |= Pixel(value - ((lit * shade) >> 8)) << (16 - 8 * k);
            }
            row[x] = out;
        }
    }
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
    unpackRgb(options_.fogColor, shade.fogRgb);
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
    drawMeshIn(mesh, axes_.worldToView * toWorld, toWorld, lighting);
}

void Renderer::drawEyeMesh(const TriangleMesh& mesh, const Mat4& toEye, const MeshLighting& lighting)
{
    if (!target_)
        return;
    // The eye frame looks along -z; the renderer's view space counts depth along +z.
    const Mat4 flip = Mat4::scale({1, 1, -1});
    drawMeshIn(mesh, flip * toEye, axes_.eyeToWorld * toEye, lighting);
}

namespace {

#if LUMVEX_SSE2
// Lane K of v in every lane.
template <int K>
__m128 lane(__m128 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(K, K, K, K));
}
#endif

// Whether the triangle of view space points a, b, c (the fourth lane is spare) shows its front:
// dot(cross(b - a, c - a), a) > 0.
inline bool facesTheEye(const Vec4& a, const Vec4& b, const Vec4& c)
{
#if LUMVEX_SSE2
    const __m128 p0 = _mm_loadu_ps(&a.x);
    const __m128 e1 = _mm_sub_ps(_mm_loadu_ps(&b.x), p0), e2 = _mm_sub_ps(_mm_loadu_ps(&c.x), p0);
    // the cross product's lanes as its scalar sums: y z - z y, z x - x z, x y - y x
    auto yzx = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)); };
    auto zxy = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2)); };
    const __m128 normal = _mm_sub_ps(_mm_mul_ps(yzx(e1), zxy(e2)), _mm_mul_ps(zxy(e1), yzx(e2)));
    const __m128 t = _mm_mul_ps(normal, p0);
    const __m128 sum = _mm_add_ss(_mm_add_ss(t, lane<1>(t)), lane<2>(t)); // (x + y) + z
    return _mm_comigt_ss(sum, _mm_setzero_ps());
#else
    const Vec3 p0 = a.xyz();
    return dot(cross(b.xyz() - p0, c.xyz() - p0), p0) > 0;
#endif
}

constexpr std::uint8_t BrokenCorner = 0x80;          // in meshOutside_: on no screen (not a number)
constexpr std::uint32_t ClippedTriangle = 1u << 31; // in meshTriangles_: to be clipped

// How one mesh's vertices are lit (ambient and a directional light through their normals, both
// times the vertex colour) and, with one colour per corner, shaded: lit, fogged and clamped as
// the textured spans would draw its texel there. What is the same for every vertex is worked
// out here once: the light turned into the mesh's own frame, where each normal is dotted with it
// before it is turned into the world, and the channels in the corners' lanes (blue, green, red
// after 1 / depth).
class VertexShading {
public:
    VertexShading(const Mat4& normalToWorld, const MeshLighting& lighting, bool lit, Pixel texel, bool fog,
                  float fogDensity, const float fogRgb[3])
        : lit_(lit), fogDensity_(fog ? fogDensity : 0.0f)
    {
        // n . (M^T l) = (M n) . l; its length |M n| is s |n| when M turns and scales evenly by s,
        // and only then: any other matrix has every normal turned into the world first.
        const Vec3 column[3] = {{normalToWorld.m[0][0], normalToWorld.m[0][1], normalToWorld.m[0][2]},
                                {normalToWorld.m[1][0], normalToWorld.m[1][1], normalToWorld.m[1][2]},
                                {normalToWorld.m[2][0], normalToWorld.m[2][1], normalToWorld.m[2][2]}};
        const float s2 = dot(column[0], column[0]);
        const float tolerance = 1e-5f * s2;
        even_ = s2 > 0 && std::abs(dot(column[1], column[1]) - s2) <= tolerance
                && std::abs(dot(column[2], column[2]) - s2) <= tolerance && std::abs(dot(column[0], column[1])) <= tolerance
                && std::abs(dot(column[0], column[2])) <= tolerance && std::abs(dot(column[1], column[2])) <= tolerance;
        toLight_ = lighting.towardLight;
        if (even_) {
            const float s = std::sqrt(s2);
            toLight_ = Vec3{dot(column[0], lighting.towardLight), dot(column[1], lighting.towardLight),
                            dot(column[2], lighting.towardLight)} / s;
        }
        normalToWorld_ = normalToWorld;
#if LUMVEX_SSE2
        ambient_ = _mm_setr_ps(0, lighting.ambient.z, lighting.ambient.y, lighting.ambient.x);
        lightColour_ = _mm_setr_ps(0, lighting.lightColour.z, lighting.lightColour.y, lighting.lightColour.x);
        texel_ = _mm_setr_ps(0, float(texel & 0xFF), float((texel >> 8) & 0xFF), float((texel >> 16) & 0xFF));
        fogRgb_ = _mm_setr_ps(0, fogRgb[2], fogRgb[1], fogRgb[0]);
#else
        for (int k = 0; k < 3; ++k) {
            texel_[k] = float((texel >> (16 - 8 * k)) & 0xFF);
            fogRgb_[k] = fogRgb[k];
        }
        ambient_ = lighting.ambient;
        lightColour_ = lighting.lightColour;
#endif
    }

    // Red, green and blue of the light a vertex gives off (1 is its colour in daylight), as the
    // clipping carries it.
    void light(const Vertex& v, float out[3]) const
    {
#if LUMVEX_SSE2
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, light(v));
        out[0] = lanes[3];
        out[1] = lanes[2];
        out[2] = lanes[1];
#else
        const Vec3 l = light(v);
        out[0] = l.x;
        out[1] = l.y;
        out[2] = l.z;
#endif
    }

    // The corner of a vertex at 1 / depth `iz` and depth `z`: iz, then blue, green and red
    // 0..255, into out[0..3].
    void corner(const Vertex& v, float iz, float z, float out[4]) const
    {
        const float f = 1.0f - expNegative(z * fogDensity_); // 0 without fog
        const float lit = 1.0f - f;
#if LUMVEX_SSE2
        const __m128 value = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(texel_, light(v)), _mm_set1_ps(lit)),
                                        _mm_mul_ps(fogRgb_, _mm_set1_ps(f)));
        const __m128 clamped = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        _mm_storeu_ps(out, _mm_move_ss(clamped, _mm_set_ss(iz)));
#else
        const Vec3 l = light(v);
        const float rgb[3] = {l.x, l.y, l.z};
        out[0] = iz;
        for (int k = 0; k < 3; ++k)
            out[3 - k] = std::clamp(texel_[k] * rgb[k] * lit + fogRgb_[k] * f, 0.0f, 255.0f);
#endif
    }

private:
    // How much of the directional light reaches a vertex: the cosine between its normal and the
    // light, 0 for one turned away and for a normal of no length.
    float facing(Vec3 n) const
    {
        if (!even_)
            n = normalToWorld_.transformDirection(n);
        const float length2 = dot(n, n);
#if LUMVEX_SSE2
        // 1 / length from the processor's estimate and one Newton step: within a few parts in
        // ten million, without a square root and a division.
        const __m128 x = _mm_set_ss(length2), estimate = _mm_rsqrt_ss(x);
        const float inverse = _mm_cvtss_f32(_mm_mul_ss(
            _mm_mul_ss(_mm_set_ss(0.5f), estimate),
            _mm_sub_ss(_mm_set_ss(3.0f), _mm_mul_ss(_mm_mul_ss(x, estimate), estimate))));
        return std::max(0.0f, dot(n, toLight_) * inverse);
#else
        return std::max(0.0f, dot(n, toLight_) / std::sqrt(length2));
#endif
    }

#if LUMVEX_SSE2
    // The light in the corners' lanes: 0, blue, green, red.
    __m128 light(const Vertex& v) const
    {
        const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v.color)), _mm_setzero_si128());
        const __m128 bgra = _mm_cvtepi32_ps(_mm_unpacklo_epi16(bytes, _mm_setzero_si128()));
        const __m128 colour = _mm_mul_ps(_mm_shuffle_ps(bgra, bgra, _MM_SHUFFLE(2, 1, 0, 3)), _mm_set1_ps(1.0f / 255.0f));
        if (!lit_)
            return colour;
        return _mm_mul_ps(_mm_add_ps(ambient_, _mm_mul_ps(lightColour_, _mm_set1_ps(facing(v.normal)))), colour);
    }
    __m128 ambient_, lightColour_, texel_, fogRgb_;
#else
    Vec3 light(const Vertex& v) const
    {
        const Vec3 colour{float((v.color >> 16) & 0xFF) / 255.0f, float((v.color >> 8) & 0xFF) / 255.0f,
                          float(v.color & 0xFF) / 255.0f};
        if (!lit_)
            return colour;
        return mul(ambient_ + lightColour_ * facing(v.normal), colour);
    }
    Vec3 ambient_, lightColour_;
    float texel_[3], fogRgb_[3];
#endif
    bool lit_;
    bool even_ = false;
    float fogDensity_;
    Vec3 toLight_;
    Mat4 normalToWorld_;
};

} // namespace

bool Renderer::meshMayShow(const TriangleMesh& mesh, const Mat4& toView) const
{
    // The box around the vertices; one that is not a number leaves its vertex out, as it draws
    // nothing.
#if LUMVEX_SSE2
    __m128 lo = _mm_loadu_ps(&mesh.vertices.front().position.x), hi = lo;
    for (const Vertex& v : mesh.vertices) {
        const __m128 p = _mm_loadu_ps(&v.position.x); // x, y, z and the normal's x
        lo = _mm_min_ps(p, lo);
        hi = _mm_max_ps(p, hi);
    }
    alignas(16) float low[4], high[4];
    _mm_store_ps(low, lo);
    _mm_store_ps(high, hi);
#else
    const Vec3 first = mesh.vertices.front().position;
    float low[3] = {first.x, first.y, first.z}, high[3] = {first.x, first.y, first.z};
    for (const Vertex& v : mesh.vertices) {
        const float p[3] = {v.position.x, v.position.y, v.position.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    }
#endif
    Vec3 corners[8];
    for (int k = 0; k < 8; ++k)
        corners[k] = toView.transformPoint({k & 1 ? high[0] : low[0], k & 2 ? high[1] : low[1], k & 4 ? high[2] : low[2]});
    // A vertex works out a little differently from the box's corners: a thousandth of a unit
    // covers that, so that the box never hides a vertex that is in.
    auto whollyOutside = [&](const float* plane) {
        const float margin = 1e-3f * (std::abs(plane[0]) + std::abs(plane[1]) + std::abs(plane[2]));
        for (const Vec3& p : corners)
            if (!(plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3] < -margin))
                return false;
        return true;
    };
    for (const auto& plane : bandPlanes_)
        if (whollyOutside(plane))
            return false;
    for (const auto& plane : clipPlanes_)
        if (whollyOutside(plane))
            return false;
    return true;
}

void Renderer::drawMeshIn(const TriangleMesh& mesh, const Mat4& toView, const Mat4& normalToWorld,
                          const MeshLighting& lighting)
{
    const std::size_t vertexCount = mesh.vertices.size();
    if (vertexCount == 0 || mesh.indices.size() < 3 || mesh.indices.size() >= ClippedTriangle)
        return; // no triangle, or too many to number them in meshTriangles_
    if (!meshMayShow(mesh, toView))
        return; // nothing of it in view on this band: no vertex is worked out

    Shade shade;
    const Texture* texture = mesh.texture.get();
    shade.texture = (texture && !texture->levels.empty() && texture->levels[0].width > 0 &&
                     texture->levels[0].height > 0)
                        ? texture
                        : &white_;
    shade.fog = options_.fog;
    shade.fogDensity = options_.fogDensity;
    unpackRgb(options_.fogColor, shade.fogRgb);
    const Image& base = shade.texture->levels[0];
    shade.cornerShaded = base.width == 1 && base.height == 1 && !base.pixels.empty();

    const VertexShading shading(normalToWorld, lighting, options_.lightmaps, base.pixels.empty() ? 0xFFFFFFFFu : base.pixels[0],
                                shade.fog, shade.fogDensity, shade.fogRgb);
    auto clipVertex = [&](std::size_t i) {
        const Vec3 p = meshView_[i].xyz();
        const Vec2 uv = mesh.vertices[i].uv;
        ClipVertex out{p.x, p.y, p.z, {uv.x, uv.y, 0, 0, 0, 0, 0}};
        shading.light(mesh.vertices[i], out.a + 4);
        return out;
    };
    if (meshView_.size() < vertexCount)
        meshView_.resize(vertexCount);

    if (!shade.cornerShaded) {
        if (meshVertices_.size() < vertexCount)
            meshVertices_.resize(vertexCount);
        for (std::size_t i = 0; i < vertexCount; ++i) {
            const Vec3 p = toView.transformPoint(mesh.vertices[i].position);
            meshView_[i] = {p.x, p.y, p.z, 0};
            meshVertices_[i] = clipVertex(i);
        }
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
            if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
                continue; // a broken index names no vertex
            if (!facesTheEye(meshView_[i0], meshView_[i1], meshView_[i2]))
                continue; // back-face culling, as below
            const ClipVertex tri[3] = {meshVertices_[i0], meshVertices_[i1], meshVertices_[i2]};
            drawPolygon(tri, 3, shade);
        }
        return;
    }

    // One colour per corner. Every vertex goes into view space for the back-face test, and on
    // the screen: a reciprocal more. Then the triangles that face the eye and reach this band
    // are picked, those with a corner outside the frustum to be clipped as polygons; only the
    // vertices of the others are lit and fogged, once each however many triangles share them;
    // last the triangles are drawn, in the mesh's order.
    if (meshCorners_.size() < vertexCount) {
        meshCorners_.resize(vertexCount);
        meshOutside_.resize(vertexCount);
        meshShaded_.resize(vertexCount);
        meshToShade_.resize(vertexCount);
    }
    const std::size_t triangleCount = mesh.indices.size() / 3;
    if (meshTriangles_.size() < triangleCount)
        meshTriangles_.resize(triangleCount);
    // Plain pointers: a store through one of the bytes would otherwise have every vector's
    // start read again.
    const Vertex* const vertices = mesh.vertices.data();
    const std::uint32_t* const indices = mesh.indices.data();
    Vec4* const view = meshView_.data();
    ShadedCorner* const corners = meshCorners_.data();
    std::uint8_t* const outsides = meshOutside_.data();
    std::uint8_t* const shaded = meshShaded_.data();
    std::uint32_t* const toShade = meshToShade_.data();
    std::uint32_t* const drawn = meshTriangles_.data();
#if LUMVEX_SSE2
    // The sums of the scalar loop below, in the same order, four lanes at a time: the point, its
    // distances to the frustum's planes (0 to 3, then 4), and x, y and 1 / z on the screen.
    auto column = [&](int c) { return _mm_setr_ps(toView.m[c][0], toView.m[c][1], toView.m[c][2], 0); };
    const __m128 m0 = column(0), m1 = column(1), m2 = column(2), m3 = column(3);
    auto planeLanes = [&](int k) {
        return _mm_setr_ps(clipPlanes_[0][k], clipPlanes_[1][k], clipPlanes_[2][k], clipPlanes_[3][k]);
    };
    const __m128 a = planeLanes(0), b = planeLanes(1), c = planeLanes(2), d = planeLanes(3);
    const __m128 a4 = _mm_set1_ps(clipPlanes_[4][0]), b4 = _mm_set1_ps(clipPlanes_[4][1]);
    const __m128 c4 = _mm_set1_ps(clipPlanes_[4][2]), d4 = _mm_set1_ps(clipPlanes_[4][3]);
    const __m128 focal = _mm_set1_ps(focal_), centre = _mm_setr_ps(centerX_, centerY_, 0, 0);
    const __m128 flipY = _mm_setr_ps(0.0f, -0.0f, 0.0f, 0.0f), zero = _mm_setzero_ps();
    for (std::size_t i = 0; i < vertexCount; ++i) {
        const __m128 v = _mm_loadu_ps(&vertices[i].position.x);
        const __m128 p = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, lane<0>(v)), _mm_mul_ps(m1, lane<1>(v))), _mm_mul_ps(m2, lane<2>(v))), m3);
        _mm_storeu_ps(&view[i].x, p);
        const __m128 px = lane<0>(p), py = lane<1>(p), pz = lane<2>(p);
        const __m128 in = _mm_cmpge_ps(
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, px), _mm_mul_ps(b, py)), _mm_mul_ps(c, pz)), d), zero);
        const __m128 in4 = _mm_cmpge_ps(
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a4, px), _mm_mul_ps(b4, py)), _mm_mul_ps(c4, pz)), d4), zero);
        std::uint8_t outside = std::uint8_t((~_mm_movemask_ps(in) & 0xF) | ((~_mm_movemask_ps(in4) & 1) << 4));
        const __m128 iz = _mm_div_ss(_mm_set_ss(1.0f), pz);
        const __m128 screen = _mm_add_ps(centre, _mm_xor_ps(_mm_mul_ps(_mm_mul_ps(focal, p), lane<0>(iz)), flipY));
        const __m128 corner = _mm_shuffle_ps(screen, iz, _MM_SHUFFLE(0, 0, 1, 0)); // x, y, 1 / z, 1 / z
        _mm_storeu_ps(&corners[i].x, corner); // the colour after 1 / z comes with the shading
        if (!outside && _mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(corner, corner), zero)) != 0xF)
            outside = BrokenCorner; // not a number: drawn by nothing
        outsides[i] = outside;
    }
#else
    for (std::size_t i = 0; i < vertexCount; ++i) {
        const Vec3 p = toView.transformPoint(vertices[i].position);
        view[i] = {p.x, p.y, p.z, 0};
        std::uint8_t outside = 0;
        for (int k = 0; k < 5; ++k) {
            const float* plane = clipPlanes_[k];
            if (!(plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3] >= 0))
                outside |= std::uint8_t(1u << k);
        }
        const float iz = 1.0f / p.z;
        ShadedCorner& corner = corners[i];
        corner.x = centerX_ + focal_ * p.x * iz;
        corner.y = centerY_ - focal_ * p.y * iz;
        corner.v[0] = iz;
        if (!outside && !(std::isfinite(corner.x) && std::isfinite(corner.y) && std::isfinite(iz)))
            outside = BrokenCorner; // not a number: drawn by nothing
        outsides[i] = outside;
    }
#endif

    std::fill_n(shaded, vertexCount, std::uint8_t(0));
    std::size_t shadeCount = 0, drawCount = 0;
    const float bandTop = float(rowBegin_) - 1, bandBottom = float(rowEnd_) + 1;
    for (std::size_t t = 0; t < 3 * triangleCount; t += 3) {
        const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (std::max({i0, i1, i2}) >= vertexCount)
            continue; // a broken index names no vertex
        // back-face culling: view space is left-handed, so a front face's edge cross product
        // points away from the eye
        if (!facesTheEye(view[i0], view[i1], view[i2]))
            continue;
        const std::uint8_t o0 = outsides[i0], o1 = outsides[i1], o2 = outsides[i2];
        if (((o0 | o1 | o2) & BrokenCorner) || (o0 & o1 & o2))
            continue; // a broken corner, or wholly outside one plane
        if (o0 | o1 | o2) {
            drawn[drawCount++] = std::uint32_t(t) | ClippedTriangle;
            continue;
        }
        const float y0 = corners[i0].y, y1 = corners[i1].y, y2 = corners[i2].y;
        if (std::max({y0, y1, y2}) < bandTop || std::min({y0, y1, y2}) > bandBottom)
            continue; // not on this band's rows
        drawn[drawCount++] = std::uint32_t(t);
        // Each corner joins the vertices to shade unless it is among them already.
        toShade[shadeCount] = i0;
        shadeCount += shaded[i0] ^ 1u;
        shaded[i0] = 1;
        toShade[shadeCount] = i1;
        shadeCount += shaded[i1] ^ 1u;
        shaded[i1] = 1;
        toShade[shadeCount] = i2;
        shadeCount += shaded[i2] ^ 1u;
        shaded[i2] = 1;
    }

    for (std::size_t k = 0; k < shadeCount; ++k) {
        const std::uint32_t i = toShade[k];
        shading.corner(vertices[i], corners[i].v[0], view[i].z, corners[i].v);
    }

    for (std::size_t k = 0; k < drawCount; ++k) {
        const std::uint32_t t = drawn[k] & ~ClippedTriangle;
        const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (drawn[k] & ClippedTriangle) {
            const ClipVertex tri[3] = {clipVertex(i0), clipVertex(i1), clipVertex(i2)};
            drawPolygon(tri, 3, shade);
        } else {
            fillShadedTriangle(corners[i0], corners[i1], corners[i2]);
        }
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
        unpackRgb(options_.fogColor, shade.veilRgb);
    }
    drawPolygon(quad, 4, shade);
}

} // namespace lumvex
