#include <lumvex/core/viewdrawer.h>

#include <algorithm>
#include <cmath>

namespace lumvex {

namespace {

// How far the eyes sway while walking, in world units.
constexpr float BobRise = 1.2f;
constexpr float BobSide = 0.8f;

// A small crossbow held in the right hand, in the eye frame (x right, y up, looking along -z).
TriangleMesh makeCrossbow()
{
    TriangleMesh mesh;
    const Pixel wood = makePixel(150, 98, 56), darkWood = makePixel(92, 60, 34);
    const Pixel metal = makePixel(168, 174, 186), cord = makePixel(220, 210, 180);
    appendBox(mesh, {{4.2f, -6.2f, -20.0f}, {6.2f, -4.6f, -4.0f}}, wood);      // stock
    appendBox(mesh, {{4.6f, -8.8f, -9.0f}, {5.8f, -6.2f, -6.0f}}, darkWood);   // grip
    appendBox(mesh, {{0.8f, -5.3f, -19.0f}, {9.6f, -4.5f, -17.6f}}, darkWood); // prod
    appendBox(mesh, {{0.8f, -5.6f, -19.4f}, {1.6f, -4.2f, -17.2f}}, metal);    // prod tips
    appendBox(mesh, {{8.8f, -5.6f, -19.4f}, {9.6f, -4.2f, -17.2f}}, metal);
    appendBox(mesh, {{1.2f, -4.8f, -14.2f}, {9.2f, -4.6f, -13.9f}}, cord);     // string, drawn
    appendBox(mesh, {{5.0f, -4.6f, -23.0f}, {5.4f, -4.2f, -11.0f}}, metal);    // bolt
    appendBox(mesh, {{4.0f, -6.4f, -6.5f}, {6.4f, -4.4f, -4.0f}}, metal);      // butt plate
    return mesh;
}

// Where the held weapon sits in the eye frame, swaying with the stride.
Mat4 weaponHold(const ViewPose& pose, const EngineSwitches& switches)
{
    Vec3 sway;
    if (switches.bobbing && pose.walking)
        sway = {0.35f * std::sin(pose.bobPhase), -0.3f * std::abs(std::cos(pose.bobPhase)), 0};
    const Vec3 pivot{5.2f, -5.4f, -12.0f};
    return Mat4::translation(pivot + sway + Vec3{1.5f, 0, 0}) * Mat4::rotationY(radians(5.0f)) * Mat4::translation(-pivot);
}

} // namespace

const char* deviceName(Device device)
{
    switch (device) {
    case Device::SoftwareDoubled: return "software, doubled pixels";
    case Device::OpenGL: return "OpenGL";
    case Device::Software: break;
    }
    return "software";
}

ViewDrawer::ViewDrawer() : weapon_(makeCrossbow()) {}

ViewDrawer::~ViewDrawer() = default;

void ViewDrawer::setOpenGLDevice(std::unique_ptr<FrameDevice> device)
{
    openGL_ = std::move(device);
    openGLFailure_.clear();
}

Camera ViewDrawer::cameraFor(const ViewPose& pose, bool bobbing)
{
    Camera camera;
    camera.eye = pose.feet + Vec3{0, pose.eyeHeight, 0};
    camera.yawDegrees = pose.yaw;
    camera.pitchDegrees = pose.pitch;
    if (bobbing && pose.walking) {
        // Two rises per stride, one sway to each side.
        const float yaw = radians(pose.yaw);
        const Vec3 right{std::sin(yaw), 0, std::cos(yaw)};
        camera.eye += Vec3{0, BobRise * std::sin(2 * pose.bobPhase), 0};
        camera.eye += right * (BobSide * std::sin(pose.bobPhase));
    }
    return camera;
}

void ViewDrawer::draw(Image& target, Device device, const Scene& scene, const ViewPose& pose,
                      const EngineSwitches& switches, std::span<const MeshInstance> actors,
                      std::span<const GroundShadow> shadows, std::span<const Card> cards)
{
    if (target.width <= 0 || target.height <= 0)
        return;
    target.pixels.resize(std::size_t(target.width) * std::size_t(target.height));
    if (device == Device::OpenGL && openGL_) {
        FrameInput frame{&scene, pose, switches, cameraFor(pose, switches.bobbing), actors, shadows, cards,
                         switches.showWeapon ? &weapon_ : nullptr, weaponHold(pose, switches)};
        std::string why;
        if (openGL_->draw(target, frame, why))
            return;
        openGL_.reset(); // a device that failed once is not trusted again
        openGLFailure_ = why.empty() ? std::string("it failed") : why;
    }
    if (device != Device::SoftwareDoubled) {
        drawInto(target, scene, pose, switches, actors, shadows, cards);
        return;
    }
    half_.width = std::max(1, (target.width + 1) / 2);
    half_.height = std::max(1, (target.height + 1) / 2);
    drawInto(half_, scene, pose, switches, actors, shadows, cards);
    for (int y = 0; y < target.height; ++y) {
        const Pixel* src = half_.pixels.data() + std::size_t(y / 2) * std::size_t(half_.width);
        Pixel* dst = target.pixels.data() + std::size_t(y) * std::size_t(target.width);
        for (int x = 0; x < target.width; ++x)
            dst[x] = src[x / 2];
    }
}

void ViewDrawer::drawInto(Image& target, const Scene& scene, const ViewPose& pose, const EngineSwitches& switches,
                          std::span<const MeshInstance> actors, std::span<const GroundShadow> shadows,
                          std::span<const Card> cards)
{
    RenderOptions options;
    options.fog = switches.fog;
    options.lightmaps = switches.lightmaps;
    options.bilinearFilter = switches.bilinearFilter;
    options.lowResMips = switches.lowResMips;
    options.fogColor = switches.fogColor;
    const Pixel background = switches.fog ? switches.fogColor : makePixel(0, 0, 0);
    renderer_.beginFrame(target, cameraFor(pose, switches.bobbing), options, background);
    renderer_.drawSurfaces(scene.surfaces());
    for (const GroundShadow& shadow : shadows)
        renderer_.drawGroundShadow(shadow.centre, shadow.radius, shadow.strength);
    const MeshLighting lighting = scene.meshLighting();
    for (const MeshInstance& actor : actors)
        if (actor.mesh)
            renderer_.drawMesh(*actor.mesh, actor.transform, actor.lighting ? *actor.lighting : lighting);
    if (switches.skycam && scene.sky().clouds)
        renderer_.drawSky(scene.sky());
    for (const Card& card : cards)
        if (card.image)
            renderer_.drawCard(*card.image, card.anchor, card.opacity);
    if (switches.showWeapon) {
        renderer_.clearDepth();
        renderer_.drawEyeMesh(weapon_, weaponHold(pose, switches), lighting);
    }
}

} // namespace lumvex
