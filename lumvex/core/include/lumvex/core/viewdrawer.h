// One frame of the view: the scene, the actors, the sky and the held weapon, from the viewer's
// eyes, with the engine switches applied, on either device.
#pragma once

#include <lumvex/core/mesh.h>
#include <lumvex/core/renderer.h>
#include <lumvex/core/scene.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lumvex {

struct EngineSwitches {
    bool fog = true;
    bool lightmaps = true;
    bool bilinearFilter = true;
    bool lowResMips = false;
    bool bobbing = true;
    bool showWeapon = false;
    bool skycam = true;
    Pixel fogColor = makePixel(0, 0, 0);

    bool operator==(const EngineSwitches&) const = default;
};

enum class Device {
    Software,        // draws every pixel of the view
    SoftwareDoubled, // draws at half width and height and doubles each pixel
    OpenGL,          // draws through OpenGL and reads the picture back (see FrameDevice)
};

const char* deviceName(Device device);

// Where the viewer stands and looks, and how far into its stride it is.
struct ViewPose {
    Vec3 feet;
    float yaw = 0;   // degrees, as forwardFromYaw
    float pitch = 0; // degrees, positive looks up
    float eyeHeight = 28;
    bool walking = false;
    float bobPhase = 0; // radians

    bool operator==(const ViewPose&) const = default;
};


// A card laid over the frame facing the viewer (an actor's words), see Renderer::drawCard.
struct Card {
    const Image* image = nullptr;
    std::uint64_t version = 0; // changes whenever the image's pixels do
    Vec3 anchor;               // the middle of its bottom edge
    float opacity = 1;
};

// The soft shadow an actor casts on the ground it stands on.
struct GroundShadow {
    Vec3 centre;
    float radius = 12;
    float strength = 0.5f;
};

// Everything a frame is drawn from, as a device other than the software one needs it.
struct FrameInput {
    const Scene* scene = nullptr;
    ViewPose pose;
    EngineSwitches switches;
    Camera camera; // cameraFor(pose, switches.bobbing)
    std::span<const MeshInstance> actors;
    std::span<const GroundShadow> shadows;
    std::span<const Card> cards;
    const TriangleMesh* weapon = nullptr; // null: no weapon held
    Mat4 weaponToEye;                     // as Renderer::drawEyeMesh takes it
};

// A device that draws the frame by other means than the software renderer (a graphics API)
// and leaves the same picture in the target.
class FrameDevice {
public:
    virtual ~FrameDevice() = default;
    // Draws the frame into `target` (its size is the view's); false when the device failed,
    // with the reason in `why`. The target may then hold anything.
    virtual bool draw(Image& target, const FrameInput& frame, std::string& why) = 0;
};

class BandPool;

class ViewDrawer {
public:
    ViewDrawer();
    ~ViewDrawer();

    // The device that draws for Device::OpenGL; without one, the software device draws.
    void setOpenGLDevice(std::unique_ptr<FrameDevice> device);
    bool hasOpenGLDevice() const { return openGL_ != nullptr; }
    // Why the OpenGL device failed (it is dropped then, and the frame drawn by software), once;
    // empty while it works.
    std::string takeOpenGLFailure() { return std::exchange(openGLFailure_, {}); }

    ViewDrawer(const ViewDrawer&) = delete;
    ViewDrawer& operator=(const ViewDrawer&) = delete;

    // Draws the frame into `target`, whose size is the view's. The frame is split into
    // horizontal bands drawn at once on threadCount() threads, this one among them; it is
    // complete when this returns, and the same whatever the number of threads.
    void draw(Image& target, Device device, const Scene& scene, const ViewPose& pose,
              const EngineSwitches& switches, std::span<const MeshInstance> actors,
              std::span<const GroundShadow> shadows = {}, std::span<const Card> cards = {});

    // Lays `cards` over the frame last drawn into `target` in place of the cards it had, for a
    // frame in which nothing else changed (the partner typing while nobody moves): a copy of
    // that frame as it was before its cards, and the new ones over it. False, leaving `target`
    // as it is, where that frame cannot be redrawn so (on the doubled or OpenGL device, with
    // the weapon held over the cards, or another target): then draw the frame whole.
    bool redrawCards(Image& target, Device device, const ViewPose& pose, const EngineSwitches& switches,
                     std::span<const Card> cards);

    // How many threads draw a frame, the calling thread among them, one band each. 0 or less
    // (the start) draws automatically: on up to defaultThreadCount() threads, one for each
    // MinBandPixels of the frame, so that a small view, drawn quickly on one thread, wakes no
    // other. The worker threads start with the first frame that needs them and sleep between
    // frames.
    void setThreadCount(int threads);
    // The most threads a frame is drawn on.
    int threadCount() const { return threads_; }
    // The cores this process may run on, at most MaxThreads; the environment variable
    // LUMVEX_DRAW_THREADS, a number, sets the threads instead, for every frame. Two cores draw
    // a large frame in little more than half the time of one, so a machine of two uses both.
    static int defaultThreadCount();
    static constexpr int MaxThreads = 4;
    // At a device pixel ratio of 2 the view (642 x 434) is drawn on four threads, at 1 on one.
    static constexpr int MinBandPixels = 64 * 1024;

    // The camera of a pose: the eyes above the feet, swaying while walking when `bobbing`.
    static Camera cameraFor(const ViewPose& pose, bool bobbing);

private:
    struct Frame;
    void drawBand(const Frame& frame, int band);

    int threads_ = 1;
    bool automatic_ = true; // bands by the frame's size, up to threads_
    std::unique_ptr<BandPool> pool_;
    std::vector<Renderer> bands_; // one per band, each with its own depth rows and scratch
    // Each band's first row and, last, the frame's height; moved after each frame so that the
    // bands take about as long, and the time each took.
    std::vector<int> bandRows_, balancedRows_;
    std::vector<double> bandSeconds_;
    Image half_;
    // The last frame as it was before its cards were laid over it, for redrawCards: kept while
    // it had cards; with none, the frame itself is that picture (layerIsTarget_).
    Image layer_;
    const Image* layerOf_ = nullptr; // the target it was drawn into; null: none to redraw
    bool layerIsTarget_ = false;
    TriangleMesh weapon_;
    std::unique_ptr<FrameDevice> openGL_;
    std::string openGLFailure_;
};

} // namespace lumvex
