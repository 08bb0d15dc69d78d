// The software rendering device: perspective-correct textured polygons with a depth buffer,
// clipped against the view frustum (the near plane first of all), back faces culled, mip levels
// picked from the texel footprint, baked light maps, fog. All of its state lives in the object,
// so two views in one process each keep their own.
#pragma once

#include <lumvex/core/math.h>
#include <lumvex/core/mesh.h>

#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace lumvex {

// Baked light of one surface: texel (i, j) holds the light arriving at the surface point
// i / (width - 1) along the surface's first edge and j / (height - 1) along its second, per
// channel in units of 1/128, so that 128 is plain daylight and 255 nearly twice that.
struct Lightmap {
    int width = 0;
    int height = 0;
    std::vector<Pixel> texels;
};

// A flat quad of the scene, counter-clockwise seen from the front.
struct Surface {
    Vec3 corners[4];
    Vec2 uv[4];      // texture coordinates: 1 is the texture's whole width
    Vec2 lightUv[4]; // light map coordinates in light map texels
    Vec3 normal;
    Aabb bounds;
    const Texture* texture = nullptr;
    const Lightmap* lightmap = nullptr; // null: evenly lit
    bool glows = false;                 // drawn at full brightness whatever the light
};

struct Camera {
    Vec3 eye;
    float yawDegrees = 0;   // as forwardFromYaw
    float pitchDegrees = 0; // positive looks up
    float horizontalFovDegrees = 90;
    float nearPlane = 1;
};

// The unit vector a camera looks along; its pitch stops short of straight up and down.
Vec3 viewDirection(const Camera& camera);

// A camera's axes in the world (it never rolls: `right` stays level), and the matrices every
// device draws with: world points into view space (x right, y up, z depth ahead of the eye),
// and the directions of the eye frame a held weapon is placed in (looking along -z) into the
// world's.
struct CameraAxes {
    CameraAxes() = default;
    explicit CameraAxes(const Camera& camera);
    Vec3 eye;
    Vec3 right, up, forward;
    Mat4 worldToView;
    Mat4 eyeToWorld;

    // A world point in view space, from its offset to the eye.
    Vec3 toView(Vec3 world) const
    {
        const Vec3 d = world - eye;
        return {dot(d, right), dot(d, up), dot(d, forward)};
    }
};

// The distance in pixels from the eye to a screen `halfWidth` pixels wide on each side of its
// centre, for the camera's horizontal field of view (held to 10..170 degrees).
float focalLength(const Camera& camera, float halfWidth);

struct RenderOptions {
    bool fog = true;
    bool lightmaps = true;
    bool bilinearFilter = true;
    bool lowResMips = false;
    Pixel fogColor = makePixel(0, 0, 0);
    float fogDensity = 1.0f / 700.0f; // per unit of depth: fog covers 1 - exp(-depth * density)
};

// How meshes (actors, the weapon) are lit: a directional term plus ambient.
struct MeshLighting {
    Vec3 towardLight{0, 1, 0}; // unit vector pointing at the light
    Vec3 lightColour{0.8f, 0.8f, 0.8f};
    Vec3 ambient{0.4f, 0.4f, 0.4f};
};

// The sky: a textured plane high above the viewer that fades to the horizon colour far away.
struct SkyLook {
    const Texture* clouds = nullptr;
    Vec3 horizon{0.78f, 0.84f, 0.90f}; // 0..1 per channel
    float height = 900;     // above the eye
    float repeat = 1400;    // units per repetition of the cloud texture
    float hazeDensity = 1.0f / 3200.0f;
    float fogVeil = 0.45f;  // how much of the fog colour covers the sky while fog is on
};

class Renderer {
public:
    // Starts a frame into `target` (any size): colour cleared to `background`, depth emptied.
    // Only rows [rowBegin, rowEnd) of the frame are touched, a band of it, so that renderers
    // drawing the other bands into the same target on other threads never meet this one; the
    // band's pixels are the same as those of the whole frame. A target sized for the frame
    // already is not resized.
    void beginFrame(Image& target, const Camera& camera, const RenderOptions& options, Pixel background,
                    int rowBegin = 0, int rowEnd = std::numeric_limits<int>::max());

    // Starts drawing over what `target` already shows (cards, see drawCard), seen by `camera`:
    // nothing is cleared, and nothing but cards may be drawn until the next beginFrame.
    void beginOverlay(Image& target, const Camera& camera);

    // Draws scene surfaces, nearest first so the depth test rejects hidden pixels early.
    void drawSurfaces(std::span<const Surface> surfaces);

    // Draws a mesh placed in the world by `toWorld`.
    void drawMesh(const TriangleMesh& mesh, const Mat4& toWorld, const MeshLighting& lighting);

    // Draws a mesh placed relative to the eye (x right, y up, looking along -z), as a held weapon.
    void drawEyeMesh(const TriangleMesh& mesh, const Mat4& toEye, const MeshLighting& lighting);

    // Fills what nothing has covered yet with the sky; call after the opaque geometry.
    void drawSky(const SkyLook& sky);

    // Lays a card (premultiplied 0xAARRGGBB pixels, as a label or a speech bubble) over the
    // frame facing the viewer, its bottom edge centred on `anchor`, at `opacity` (0..1), kept
    // inside the view while the anchor is in view across. It lies on top of the frame, as a label does: the
    // caller decides whether it can be seen at all. It writes no depth. Call after the opaque
    // geometry and the sky.
    void drawCard(const Image& card, Vec3 anchor, float opacity);

    // Darkens the ground around `centre` (a horizontal disc of `radius` at centre's height) by
    // up to `strength` (0..1) in its middle, fading softly to nothing at its rim: the shadow a
    // figure standing there casts on the ground by the sky's light. Only pixels showing a
    // surface at the disc (not nearer, not far below it) darken, and only their lit part: the
    // fog laid over them stays. Call after the surfaces and before the figure.
    void drawGroundShadow(Vec3 centre, float radius, float strength);

    // Empties the depth buffer, so that what follows lies in front of everything drawn so far.
    void clearDepth();

    struct ClipVertex {
        float x, y, z;    // view space: x right, y up, z depth ahead of the eye
        float a[7];       // u, v, light-u, light-v, red, green, blue
    };

private:
    struct ScreenPolygon;
    struct Shade {
        const Texture* texture = nullptr;
        const Lightmap* lightmap = nullptr;
        bool fog = true;
        float fogDensity = 0;
        float fogRgb[3] = {0, 0, 0}; // 0..255
        float veil = 0;              // share of veilRgb laid over the result
        float veilRgb[3] = {0, 0, 0};
        bool cornerShaded = false;   // one colour per corner, see rasterizeShaded
    };

    void placeCamera(const Camera& camera); // the view's axes, projection and frustum for target_
    Vec3 toView(Vec3 world) const;
    void drawMeshIn(const TriangleMesh& mesh, const Mat4& toView, const Mat4& normalToWorld, const MeshLighting& lighting);
    void drawPolygon(const ClipVertex* vertices, int count, const Shade& shade);
    template <bool Bilinear, bool PowerOfTwo>
    void rasterize(const ScreenPolygon& polygon, const Shade& shade);
    // A screen corner of a polygon with one colour per corner: x, y, then 1 / depth and the
    // blue, green and red it is drawn with (0..255).
    struct ShadedCorner {
        float x, y;
        float v[4];
    };
    static ShadedCorner shadeCorner(float x, float y, float iz, float z, const float light[3], const Shade& shade);
    void rasterizeShaded(const ScreenPolygon& polygon, const Shade& shade);
    void fillShaded(const ShadedCorner* corners, int count);
    void fillShadedTriangle(const ShadedCorner& a, const ShadedCorner& b, const ShadedCorner& c); // fillShaded for three
    // False when the box around a mesh placed by `toView` lies wholly outside the view or this
    // band: nothing of the mesh can be seen there.
    bool meshMayShow(const TriangleMesh& mesh, const Mat4& toView) const;
    float* depthRow(int y); // row y of the depth buffer, emptied first if a clear came since
    const float* drawnDepthRow(int y) const; // row y, or null while nothing is drawn on it

    Image* target_ = nullptr;
    int rowBegin_ = 0, rowEnd_ = 0; // the band of the target this renderer draws
    std::vector<float> depth_; // 1 / depth per pixel of the band, 0 where nothing is drawn
    // A clear only bumps depthStamp_: a row whose stamp differs is emptied when first drawn on,
    // so the held weapon's clear costs the few rows it covers rather than the whole view.
    std::vector<std::uint64_t> depthRowStamps_;
    std::uint64_t depthStamp_ = 0;
    Camera camera_;
    RenderOptions options_;
    CameraAxes axes_;
    float focal_ = 1, centerX_ = 0, centerY_ = 0;
    float clipPlanes_[5][4] = {}; // view space, a*x + b*y + c*z + d >= 0 inside
    float bandPlanes_[2][4] = {}; // above and below the band, as clipPlanes_; only to skip
    std::vector<std::pair<float, std::uint32_t>> sortBuffer_; // distance², surface index
    // A mesh as drawMeshIn works it out, see there: its vertices in view space, then lit for
    // the clipping (textured meshes) or put on the screen and shaded (one colour per corner);
    // kept from mesh to mesh so that a frame allocates nothing once the largest mesh came.
    std::vector<Vec4> meshView_; // x, y, z and a spare lane
    std::vector<ClipVertex> meshVertices_;
    std::vector<ShadedCorner> meshCorners_;
    std::vector<std::uint8_t> meshOutside_; // the frustum planes a vertex lies outside of, a bit each
    std::vector<std::uint8_t> meshShaded_;  // 1: among meshToShade_
    std::vector<std::uint32_t> meshToShade_; // the vertices that triangles to be filled need
    std::vector<std::uint32_t> meshTriangles_; // the triangles to draw, by their first index
    Texture white_;
};

} // namespace lumvex
