#include <lumvex/core/viewdrawer.h>

#include "bandpool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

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

// What one frame is drawn from, shared by its bands.
struct ViewDrawer::Frame {
    Image& image; // the view's size, or half of it on the doubled device
    Image* doubled; // the view, filled from `image` band by band on the doubled device
    std::chrono::steady_clock::time_point start;
    const Scene& scene;
    const ViewPose& pose;
    const EngineSwitches& switches;
    std::span<const MeshInstance> actors;
    std::span<const GroundShadow> shadows;
    std::span<const Card> cards;
    Image* layer; // the frame before its cards is copied here, band by band; null: not kept
};

ViewDrawer::ViewDrawer() : weapon_(makeCrossbow())
{
    setThreadCount(0);
}

ViewDrawer::~ViewDrawer() = default;

namespace {

// The threads LUMVEX_DRAW_THREADS asks for, or 0.
int threadsFromEnvironment()
{
    const char* wanted = std::getenv("LUMVEX_DRAW_THREADS");
    return wanted ? std::clamp(std::atoi(wanted), 0, 64) : 0;
}

} // namespace

int ViewDrawer::defaultThreadCount()
{
    if (const int threads = threadsFromEnvironment(); threads > 0)
        return threads;
    int cores = int(std::thread::hardware_concurrency());
#if defined(__linux__)
    // A process held to some of the cores (taskset, a container) can use only those.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = CPU_COUNT(&allowed);
#endif
    return std::clamp(cores, 1, MaxThreads);
}

void ViewDrawer::setThreadCount(int threads)
{
    if (threads <= 0)
        threads = threadsFromEnvironment();
    automatic_ = threads <= 0;
    threads_ = automatic_ ? defaultThreadCount() : threads;
    if (pool_ && pool_->threads() != threads_)
        pool_.reset(); // its workers end here; a new pool starts with the next frame
}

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
    const bool doubled = device == Device::SoftwareDoubled;
    // Only a frame of full pixels with nothing drawn over its cards can have them laid again.
    const bool keepLayer = !doubled && !switches.showWeapon;
    layerOf_ = keepLayer ? &target : nullptr;
    layerIsTarget_ = cards.empty();
    if (keepLayer && !cards.empty()) {
        layer_.width = target.width;
        layer_.height = target.height;
        layer_.pixels.resize(target.pixels.size());
    }
    if (doubled) {
        half_.width = std::max(1, (target.width + 1) / 2);
        half_.height = std::max(1, (target.height + 1) / 2);
        half_.pixels.resize(std::size_t(half_.width) * std::size_t(half_.height));
    }
    Image& image = doubled ? half_ : target;
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    const int wanted = automatic_ ? int(std::min<std::size_t>(std::size_t(threads_), pixels / MinBandPixels)) : threads_;
    const int bands = std::clamp(wanted, 1, image.height);
    if (bands > 1 && (!pool_ || pool_->threads() != threads_))
        pool_ = std::make_unique<BandPool>(threads_);
    if (int(bands_.size()) < bands)
        bands_.resize(std::size_t(bands));
    if (int(bandRows_.size()) != bands + 1 || bandRows_.back() != image.height) {
        // Even bands to start with: the times of the first frame move them.
        bandRows_.resize(std::size_t(bands) + 1);
        for (int band = 0; band <= bands; ++band)
            bandRows_[std::size_t(band)] = int(std::int64_t(image.height) * band / bands);
        bandSeconds_.assign(std::size_t(bands), 0.0);
        balancedRows_.resize(bandRows_.size());
    }
    const Frame frame{image, doubled ? &target : nullptr, std::chrono::steady_clock::now(), scene, pose, switches, actors, shadows, cards,
                      keepLayer && !cards.empty() ? &layer_ : nullptr};
    if (bands == 1) {
        drawBand(frame, 0);
        return;
    }
    pool_->run(bands, [this, &frame](int band) { drawBand(frame, band); });
    balanceBands(bandRows_, bandSeconds_, balancedRows_);
    bandRows_.swap(balancedRows_);
}

bool ViewDrawer::redrawCards(Image& target, Device device, const ViewPose& pose, const EngineSwitches& switches,
                             std::span<const Card> cards)
{
    if (device != Device::Software || switches.showWeapon || layerOf_ != &target || target.width <= 0
        || target.height <= 0 || target.pixels.size() != std::size_t(target.width) * std::size_t(target.height))
        return false;
    if (layerIsTarget_) { // the frame had no cards: it is the picture under the new ones
        layer_ = target;
        layerIsTarget_ = false;
    }
    if (layer_.width != target.width || layer_.height != target.height)
        return false;
    if (cards.empty()) {
        target.pixels = layer_.pixels;
        layerIsTarget_ = true;
        return true;
    }
    std::copy(layer_.pixels.begin(), layer_.pixels.end(), target.pixels.begin());
    Renderer& renderer = bands_.front();
    renderer.beginOverlay(target, cameraFor(pose, switches.bobbing));
    for (const Card& card : cards)
        if (card.image)
            renderer.drawCard(*card.image, card.anchor, card.opacity);
    return true;
}

void ViewDrawer::drawBand(const Frame& frame, int band)
{
    Image& image = frame.image;
    const int rowBegin = bandRows_[std::size_t(band)], rowEnd = bandRows_[std::size_t(band) + 1];
    Renderer& renderer = bands_[std::size_t(band)];
    const EngineSwitches& switches = frame.switches;
    const ViewPose& pose = frame.pose;

    RenderOptions options;
    options.fog = switches.fog;
    options.lightmaps = switches.lightmaps;
    options.bilinearFilter = switches.bilinearFilter;
    options.lowResMips = switches.lowResMips;
    options.fogColor = switches.fogColor;
    const Pixel background = switches.fog ? switches.fogColor : makePixel(0, 0, 0);
    renderer.beginFrame(image, cameraFor(pose, switches.bobbing), options, background, rowBegin, rowEnd);
    renderer.drawSurfaces(frame.scene.surfaces());
    for (const GroundShadow& shadow : frame.shadows)
        renderer.drawGroundShadow(shadow.centre, shadow.radius, shadow.strength);
    const MeshLighting lighting = frame.scene.meshLighting();
    for (const MeshInstance& actor : frame.actors)
        if (actor.mesh)
            renderer.drawMesh(*actor.mesh, actor.transform, actor.lighting ? *actor.lighting : lighting);
    if (switches.skycam && frame.scene.sky().clouds)
        renderer.drawSky(frame.scene.sky());
    if (frame.layer) {
        const std::size_t first = std::size_t(rowBegin) * std::size_t(image.width);
        const std::size_t end = std::size_t(rowEnd) * std::size_t(image.width);
        std::copy(image.pixels.begin() + std::ptrdiff_t(first), image.pixels.begin() + std::ptrdiff_t(end),
                  frame.layer->pixels.begin() + std::ptrdiff_t(first));
    }
    for (const Card& card : frame.cards)
        if (card.image)
            renderer.drawCard(*card.image, card.anchor, card.opacity);
    if (switches.showWeapon) {
        renderer.clearDepth();
        renderer.drawEyeMesh(weapon_, weaponHold(pose, switches), lighting);
    }

    if (frame.doubled) {
        // This band's rows of the view, each pixel of the half-size frame doubled across and down.
        Image& target = *frame.doubled;
        const int last = std::min(target.height, 2 * rowEnd);
        for (int y = 2 * rowBegin; y < last; ++y) {
            const Pixel* src = image.pixels.data() + std::size_t(y / 2) * std::size_t(image.width);
            Pixel* dst = target.pixels.data() + std::size_t(y) * std::size_t(target.width);
            for (int x = 0; x < target.width; ++x)
                dst[x] = src[x / 2];
        }
    }
    // From the frame's start rather than the band's: a band whose thread was slow to wake up
    // takes as long as one that had more to draw.
    bandSeconds_[std::size_t(band)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - frame.start).count();
}

} // namespace lumvex
