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
    const CameraAxes axes(camera);
    right_ = axes.right;
    up_ = axes.up;
    forward_ = axes.forward;
    worldToView_ = axes.worldToView;
    eyeToWorld_ = axes.eyeToWorld;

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
    // A little wider than the band, as the frustum is than the screen.
    const float top = float(rowBegin_) - 2 * g, bottom = float(rowEnd_) + 2 * g;
    const float band[2][4] = {{0, -focal_, centerY_ - top, 0}, {0, focal_, bottom - centerY_, 0}};
    std::memcpy(bandPlanes_, band, sizeof band);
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
    // The camera never rolls, so `right_` is level: along a row the ray's fall and with it the
    // distance to the ground stay the same, and the ground point moves by a fixed step.
    for (int y = ys; y < ye; ++y) {
        const float* zrow = drawnDepthRow(y);
        if (!zrow)
            continue;
        const Vec3 rowDir = forward_ * focal_ + up_ * (centerY_ - (float(y) + 0.5f)) + right_ * (float(xs) + 0.5f - centerX_);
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
        const float du = right_.x * t / radius, dv = right_.z * t / radius;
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
    drawMeshIn(mesh, worldToView_ * toWorld, toWorld, lighting);
}

void Renderer::drawEyeMesh(const TriangleMesh& mesh, const Mat4& toEye, const MeshLighting& lighting)
{
    if (!target_)
        return;
    // The eye frame looks along -z; the renderer's view space counts depth along +z.
    const Mat4 flip = Mat4::scale({1, 1, -1});
    drawMeshIn(mesh, flip * toEye, eyeToWorld_ * toEye, lighting);
}

namespace {

// What drawMeshIn has worked out of a vertex of a mesh with one colour per corner.
enum : std::uint8_t {
    KnownOutside = 1, // meshOutside_ holds the planes it lies outside of; inside all, it is on the screen
    KnownShade = 2,   // meshCorners_ holds its colour too
};
constexpr std::uint8_t BrokenCorner = 0x80; // in meshOutside_: on no screen (not a number)

} // namespace

Renderer::MeshReach Renderer::meshReach(const TriangleMesh& mesh, const Mat4& toView) const
{
    Vec3 lo = mesh.vertices.front().position, hi = lo;
    for (const Vertex& v : mesh.vertices) {
        lo = {std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z)};
        hi = {std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z)};
    }
    Vec3 corners[8];
    for (int k = 0; k < 8; ++k)
        corners[k] = toView.transformPoint({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
    // A vertex works out a little differently from the box's corners; a thousandth of a unit
    // covers that, so that the box never claims more than its vertices would.
    auto margin = [](const float* plane) { return 1e-3f * (std::abs(plane[0]) + std::abs(plane[1]) + std::abs(plane[2])); };
    auto whollyOutside = [&](const float* plane) {
        const float m = margin(plane);
        for (const Vec3& p : corners)
            if (!(plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3] < -m))
                return false;
        return true;
    };
    for (const auto& plane : bandPlanes_)
        if (whollyOutside(plane))
            return MeshReach::None; // above or below this band
    bool inside = true;
    for (const auto& plane : clipPlanes_) {
        if (whollyOutside(plane))
            return MeshReach::None;
        const float m = margin(plane);
        for (const Vec3& p : corners)
            inside = inside && plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3] >= m;
    }
    return inside ? MeshReach::WhollyInside : MeshReach::Part;
}

void Renderer::drawMeshIn(const TriangleMesh& mesh, const Mat4& toView, const Mat4& normalToWorld,
                          const MeshLighting& lighting)
{
    const std::size_t vertexCount = mesh.vertices.size();
    if (vertexCount == 0 || mesh.indices.size() < 3)
        return;
    const MeshReach reach = meshReach(mesh, toView);
    if (reach == MeshReach::None)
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

    // Every vertex in view space: the back-face test needs them all.
    if (meshView_.size() < vertexCount)
        meshView_.resize(vertexCount);
    for (std::size_t i = 0; i < vertexCount; ++i)
        meshView_[i] = toView.transformPoint(mesh.vertices[i].position);

    // A vertex lit, and as the clipping takes it.
    auto lightOf = [&](std::size_t i, float out[3]) {
        const Vertex& v = mesh.vertices[i];
        Vec3 light{1, 1, 1};
        if (options_.lightmaps) {
            const Vec3 n = normalize(normalToWorld.transformDirection(v.normal));
            light = lighting.ambient + lighting.lightColour * std::max(0.0f, dot(n, lighting.towardLight));
        }
        out[0] = light.x * (float((v.color >> 16) & 0xFF) / 255.0f);
        out[1] = light.y * (float((v.color >> 8) & 0xFF) / 255.0f);
        out[2] = light.z * (float(v.color & 0xFF) / 255.0f);
    };
    auto clipVertex = [&](std::size_t i) {
        const Vec3 p = meshView_[i];
        const Vec2 uv = mesh.vertices[i].uv;
        ClipVertex out{p.x, p.y, p.z, {uv.x, uv.y, 0, 0, 0, 0, 0}};
        lightOf(i, out.a + 4);
        return out;
    };
    // back-face culling: view space is left-handed, so a front face's edge cross product
    // points away from the eye
    auto facesTheEye = [&](std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) {
        const Vec3 p0 = meshView_[i0];
        return dot(cross(meshView_[i1] - p0, meshView_[i2] - p0), p0) > 0;
    };

    if (!shade.cornerShaded) {
        if (meshVertices_.size() < vertexCount)
            meshVertices_.resize(vertexCount);
        for (std::size_t i = 0; i < vertexCount; ++i)
            meshVertices_[i] = clipVertex(i);
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
            if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
                continue; // a broken index names no vertex
            if (!facesTheEye(i0, i1, i2))
                continue;
            const ClipVertex tri[3] = {meshVertices_[i0], meshVertices_[i1], meshVertices_[i2]};
            drawPolygon(tri, 3, shade);
        }
        return;
    }

    // One colour per corner: a vertex inside the whole frustum is put on the screen and shaded
    // once, for every triangle that shares it, and only once a triangle drawn on this band needs
    // it; triangles with a corner outside are clipped as polygons.
    if (meshCorners_.size() < vertexCount) {
        meshCorners_.resize(vertexCount);
        meshOutside_.resize(vertexCount);
        meshKnown_.resize(vertexCount);
    }
    std::fill_n(meshKnown_.data(), vertexCount, std::uint8_t(0));
    const bool wholly = reach == MeshReach::WhollyInside;
    auto outsideOf = [&](std::uint32_t i) {
        if (meshKnown_[i] & KnownOutside)
            return meshOutside_[i];
        const Vec3 p = meshView_[i];
        std::uint8_t outside = 0;
        if (!wholly)
            for (int k = 0; k < 5; ++k) {
                const float* plane = clipPlanes_[k];
                if (!(plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3] >= 0))
                    outside |= std::uint8_t(1u << k);
            }
        if (!outside) {
            const float iz = 1.0f / p.z;
            ShadedCorner& corner = meshCorners_[i];
            corner.x = centerX_ + focal_ * p.x * iz;
            corner.y = centerY_ - focal_ * p.y * iz;
            corner.v[0] = iz;
            if (!std::isfinite(corner.x) || !std::isfinite(corner.y) || !std::isfinite(iz))
                outside = BrokenCorner;
        }
        meshOutside_[i] = outside;
        meshKnown_[i] = KnownOutside;
        return outside;
    };
    auto cornerOf = [&](std::uint32_t i) -> const ShadedCorner& {
        ShadedCorner& corner = meshCorners_[i];
        if (!(meshKnown_[i] & KnownShade)) {
            float light[3];
            lightOf(i, light);
            corner = shadeCorner(corner.x, corner.y, corner.v[0], 1.0f / corner.v[0], light, shade);
            meshKnown_[i] |= KnownShade;
        }
        return corner;
    };
    const float bandTop = float(rowBegin_) - 1, bandBottom = float(rowEnd_) + 1;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue; // a broken index names no vertex
        if (!facesTheEye(i0, i1, i2))
            continue;
        const std::uint8_t o0 = outsideOf(i0), o1 = outsideOf(i1), o2 = outsideOf(i2);
        if (((o0 | o1 | o2) & BrokenCorner) || (o0 & o1 & o2))
            continue; // a broken corner, or wholly outside one plane
        if (o0 | o1 | o2) {
            const ClipVertex tri[3] = {clipVertex(i0), clipVertex(i1), clipVertex(i2)};
            drawPolygon(tri, 3, shade);
            continue;
        }
        const float y0 = meshCorners_[i0].y, y1 = meshCorners_[i1].y, y2 = meshCorners_[i2].y;
        if (std::max({y0, y1, y2}) < bandTop || std::min({y0, y1, y2}) > bandBottom)
            continue; // not on this band's rows
        fillShadedTriangle(cornerOf(i0), cornerOf(i1), cornerOf(i2));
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
