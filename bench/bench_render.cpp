// Frames of the courtyard at the view's size (321 x 217, and 642 x 434 for a device pixel ratio
// of 2) with every engine switch on, from a few fixed viewpoints on both devices, and the cost of building the engine (textures, scene,
// light baking).
//
// The OpenGL rows draw the same scenes from the same poses through the OpenGL device, the
// picture read back into the view's image included, as the view needs it. They need an X
// display (run under xvfb-run for Mesa's software OpenGL, whose threads follow the processors
// the benchmark is pinned to); without one they report the reason and draw nothing.
//
//   bench_render --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "engine.h"

#include "wordbubble.h"

#include <lumvex/gl/gldevice.h>

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <chrono>
#include <thread>
#include <vector>

using namespace lumvex;

namespace {

struct Viewpoint {
    Vec3 feet;
    float yaw;
};

// The start, across the courtyard toward the terrace, down from the terrace, along a colonnade.
const Viewpoint viewpoints[] = {
    {{-45, 0, -115}, 315},
    {{0, 0, -150}, 270},
    {{-120, 32, 170}, 50},
    {{-185, 0, -170}, 285},
};

void allSwitchesOn(Engine& engine)
{
    EngineSwitches& s = engine.switches;
    s.fog = s.lightmaps = s.bilinearFilter = s.lowResMips = s.bobbing = s.showWeapon = s.skycam = true;
}

// Whole frames at width x height from the viewpoint and on the device the arguments name,
// drawn on `threads` threads (0: as many as the view picks for this machine).
void renderFrames(benchmark::State& state, int width, int height, int threads = 0)
{
    Engine engine;
    allSwitchesOn(engine);
    engine.setDrawThreads(threads);
    std::vector<std::string> messages;
    engine.actors().add(AVATAR_MODEL_PATH, {10, 0, -60}, 45, messages); // the partner's avatar, as the program shows it
    const Viewpoint& v = viewpoints[state.range(0)];
    engine.player().place(v.feet, v.yaw);
    const Device device = state.range(1) ? Device::SoftwareDoubled : Device::Software;
    Image target;
    target.width = width;
    target.height = height;
    target.pixels.resize(std::size_t(width) * std::size_t(height));
    for (auto _ : state) {
        engine.invalidateFrame(); // every iteration draws the whole frame
        engine.render(target, device);
        benchmark::DoNotOptimize(target.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(device == Device::Software ? "software" : "doubled");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Gives the engine an OpenGL device; false, with the reason given to the benchmark, when none
// can start here.
bool withOpenGL(benchmark::State& state, Engine& engine)
{
    std::string why;
    std::unique_ptr<FrameDevice> device = makeOpenGLDevice(why);
    if (!device) {
        state.SkipWithError(("no OpenGL here: " + why).c_str());
        return false;
    }
    engine.setOpenGLDevice(std::move(device));
    return true;
}

// The frames of renderFrames through the OpenGL device.
void renderFramesOpenGL(benchmark::State& state, int width, int height)
{
    Engine engine;
    allSwitchesOn(engine);
    if (!withOpenGL(state, engine))
        return;
    std::vector<std::string> messages;
    engine.actors().add(AVATAR_MODEL_PATH, {10, 0, -60}, 45, messages); // as renderFrames
    const Viewpoint& v = viewpoints[state.range(0)];
    engine.player().place(v.feet, v.yaw);
    Image target;
    target.width = width;
    target.height = height;
    target.pixels.resize(std::size_t(width) * std::size_t(height));
    engine.render(target, Device::OpenGL); // the first frame uploads the scene
    for (auto _ : state) {
        engine.invalidateFrame();
        engine.render(target, Device::OpenGL);
        benchmark::DoNotOptimize(target.pixels.data());
        benchmark::ClobberMemory();
    }
    if (const std::string failure = engine.takeOpenGLFailure(); !failure.empty())
        state.SkipWithError(("the OpenGL device failed: " + failure).c_str());
    state.SetLabel("OpenGL");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RenderFrame(benchmark::State& state) { renderFrames(state, 321, 217); }
BENCHMARK(BM_RenderFrame)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"viewpoint", "doubled"})
    ->Unit(benchmark::kMicrosecond);

// The frame the program draws while its user turns alone on the spot: its switches as it
// starts (full-detail mip levels, no weapon, no bobbing), no partner. scripts/measure-program.sh
// measures the program's CPU in this state.
void BM_RenderFrameAsStarted(benchmark::State& state)
{
    Engine engine; // its switches are the program's at start
    const Viewpoint& v = viewpoints[state.range(0)];
    engine.player().place(v.feet, v.yaw);
    Image target;
    target.width = 321;
    target.height = 217;
    target.pixels.resize(std::size_t(target.width) * std::size_t(target.height));
    for (auto _ : state) {
        engine.invalidateFrame();
        engine.render(target, Device::Software);
        benchmark::DoNotOptimize(target.pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderFrameAsStarted)->DenseRange(0, 3)->ArgName("viewpoint")->Unit(benchmark::kMicrosecond);

// The same frames on a screen of two device pixels to the logical pixel, where the view is
// drawn at 642 x 434.
void BM_RenderFrameAtPixelRatio2(benchmark::State& state) { renderFrames(state, 642, 434); }
BENCHMARK(BM_RenderFrameAtPixelRatio2)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"viewpoint", "doubled"})
    ->Unit(benchmark::kMicrosecond);

void BM_RenderFrameOpenGL(benchmark::State& state) { renderFramesOpenGL(state, 321, 217); }
BENCHMARK(BM_RenderFrameOpenGL)->DenseRange(0, 3)->ArgName("viewpoint")->Unit(benchmark::kMicrosecond);

void BM_RenderFrameOpenGLAtPixelRatio2(benchmark::State& state) { renderFramesOpenGL(state, 642, 434); }
BENCHMARK(BM_RenderFrameOpenGLAtPixelRatio2)->DenseRange(0, 3)->ArgName("viewpoint")->Unit(benchmark::kMicrosecond);

// The same frames drawn in bands on 1, 2 and 4 threads, at both sizes.
void BM_RenderFrameOnThreads(benchmark::State& state) { renderFrames(state, 321, 217, int(state.range(2))); }
BENCHMARK(BM_RenderFrameOnThreads)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {1, 2, 4}})
    ->ArgNames({"viewpoint", "doubled", "threads"})
    ->Unit(benchmark::kMicrosecond);
void BM_RenderFrameAtPixelRatio2OnThreads(benchmark::State& state) { renderFrames(state, 642, 434, int(state.range(2))); }
BENCHMARK(BM_RenderFrameAtPixelRatio2OnThreads)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {1, 2, 4}})
    ->ArgNames({"viewpoint", "doubled", "threads"})
    ->Unit(benchmark::kMicrosecond);

// The same frame drawn the way the running program draws it: one frame, then the rest of a
// 60 Hz frame period asleep. After each pause the processor comes back slower than in the
// back-to-back loop above, and this is the figure the program's CPU load follows. `ratio` device
// pixels to the pixel, on `threads` threads (0: as the view picks them).
void pacedFrames(benchmark::State& state, int ratio, int threads)
{
    Engine engine;
    allSwitchesOn(engine);
    engine.setDrawThreads(threads);
    const Viewpoint& v = viewpoints[0];
    engine.player().place(v.feet, v.yaw);
    Image target;
    target.width = 321 * ratio;
    target.height = 217 * ratio;
    target.pixels.resize(std::size_t(target.width) * std::size_t(target.height));
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        state.ResumeTiming();
        engine.invalidateFrame();
        engine.render(target, Device::Software);
        benchmark::DoNotOptimize(target.pixels.data());
        benchmark::ClobberMemory();
    }
}

void BM_RenderFramePaced(benchmark::State& state) { pacedFrames(state, 1, 0); }
BENCHMARK(BM_RenderFramePaced)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Paced frames at a device pixel ratio of 1 and 2 on 1, 2 and 4 threads: the workers sleep
// between frames as the program's do, and wake for each one. The CPU column sums the time of
// every thread: what the threads cost beyond the one.
void BM_RenderFramePacedOnThreads(benchmark::State& state)
{
    pacedFrames(state, int(state.range(0)), int(state.range(1)));
}
BENCHMARK(BM_RenderFramePacedOnThreads)
    ->ArgsProduct({{1, 2}, {1, 2, 4}})
    ->ArgNames({"ratio", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(100)
    ->MeasureProcessCPUTime() // CPU: the whole process's, every thread's time summed
    ->UseRealTime();

// The partner's avatar in the sun, lit where it stands, with its shadow on the ground and two
// lines of its words over its head: the frame two partners see most, at two distances (a step
// or two away, and across the start spots), standing or walking (then its light is worked out
// anew every frame).
void partnerFrames(benchmark::State& state, Device device, int threads = 0)
{
    Engine engine;
    allSwitchesOn(engine);
    engine.setDrawThreads(threads);
    if (device == Device::OpenGL && !withOpenGL(state, engine))
        return;
    std::vector<std::string> messages;
    const float distance = float(state.range(0));
    const std::int32_t actor = engine.actors().add(AVATAR_MODEL_PATH, {0, 0, -80}, 270, messages);
    engine.actors().setGlideTime(actor, 0);
    engine.player().place({0, 0, -80 - distance}, 270);
    const bool walking = state.range(1) != 0;
    BubbleStyle style;
    style.letterPixels = 14;
    const QString words = QStringLiteral("Hallo! Wie geht's dir heute? Sch\u00f6n, dich hier zu sehen");
    const Image bubble = drawWordBubble(words, words.size(), QGuiApplication::font(), style);
    Card card{&bubble, 1, Vec3{0, 60, -80}, 1.0f};
    Image target;
    target.width = 321;
    target.height = 217;
    target.pixels.resize(321 * 217);
    float step = 0;
    for (auto _ : state) {
        if (walking) {
            step = step > 20 ? 0 : step + 0.25f;
            engine.actors().setPosition(actor, {step, 0, -80});
        }
        // Where the words stand (and whether they can be seen) is asked every frame, as the view does.
        card.anchor = engine.wordAnchor(actor).value_or(card.anchor);
        engine.invalidateFrame();
        engine.render(target, device, std::span<const Card>(&card, 1));
        benchmark::DoNotOptimize(target.pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(device == Device::Software ? "software" : device == Device::OpenGL ? "OpenGL" : "doubled");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_RenderFramePartner(benchmark::State& state)
{
    partnerFrames(state, state.range(2) ? Device::SoftwareDoubled : Device::Software);
}
BENCHMARK(BM_RenderFramePartner)
    ->ArgsProduct({{50, 95}, {0, 1}, {0, 1}})
    ->ArgNames({"distance", "walking", "doubled"})
    ->Unit(benchmark::kMicrosecond);
// The same on 1, 2 and 4 threads.
void BM_RenderFramePartnerOnThreads(benchmark::State& state)
{
    partnerFrames(state, state.range(2) ? Device::SoftwareDoubled : Device::Software, int(state.range(3)));
}
BENCHMARK(BM_RenderFramePartnerOnThreads)
    ->ArgsProduct({{50, 95}, {0, 1}, {0, 1}, {1, 2, 4}})
    ->ArgNames({"distance", "walking", "doubled", "threads"})
    ->Unit(benchmark::kMicrosecond);

void BM_RenderFramePartnerOpenGL(benchmark::State& state) { partnerFrames(state, Device::OpenGL); }
BENCHMARK(BM_RenderFramePartnerOpenGL)
    ->ArgsProduct({{50, 95}, {0, 1}})
    ->ArgNames({"distance", "walking"})
    ->Unit(benchmark::kMicrosecond);

// Starting the OpenGL device: its context, shaders and framebuffer (the scene's textures go up
// with the first frame, see BM_RenderFrameOpenGL). Paid once, when the device is first chosen.
void BM_OpenGLDeviceStart(benchmark::State& state)
{
    for (auto _ : state) {
        std::string why;
        std::unique_ptr<FrameDevice> device = makeOpenGLDevice(why);
        if (!device) {
            state.SkipWithError(("no OpenGL here: " + why).c_str());
            break;
        }
        benchmark::DoNotOptimize(device.get());
    }
}
BENCHMARK(BM_OpenGLDeviceStart)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EngineConstruction(benchmark::State& state)
{
    for (auto _ : state) {
        Engine engine;
        benchmark::DoNotOptimize(&engine);
    }
}
BENCHMARK(BM_EngineConstruction)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // The words' bubble is drawn with the desktop's font, which needs the application; the
    // OpenGL rows need a display, without one the platform is the off-screen one.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
