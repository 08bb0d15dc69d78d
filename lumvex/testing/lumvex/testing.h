// What the component's own tests, benchmarks and screenshots read of a view beyond its
// interface. Not for the program: it reaches only targets that link lumvex_testing.
#pragma once

#include <lumvex/lumvex.h>

#include "engine.h"

#include <QImage>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumvex {

class Testing {
public:
    // The engine inside the view: its viewer, actors and switches.
    static Engine& engine(Lumvex& view) { return *view.engine_; }
    // The frame shown now; it shares the view's pixels, so copy it to keep it.
    static const QImage& lastFrame(const Lumvex& view) { return view.frame_; }
    // How many frames the view has drawn: a frame the same as the last is not drawn again.
    static int framesDrawn(const Lumvex& view) { return view.framesDrawn_; }
    // The words' cards the next frame lays over the view, with their pixels.
    static std::vector<Card> wordCards(Lumvex& view) { return view.wordCards(); }
    // Replaces what makes the OpenGL device when it is first chosen (one that fails, say).
    static void setOpenGLMaker(Lumvex& view, std::function<std::unique_ptr<FrameDevice>(std::string&)> maker)
    {
        view.makeOpenGL_ = std::move(maker);
    }
    // The frame loop's interval, from the screen's refresh rate.
    static std::int32_t frameIntervalMs(const Lumvex& view) { return std::int32_t(std::lround(view.framePeriod_ * 1000)); }
};

} // namespace lumvex
