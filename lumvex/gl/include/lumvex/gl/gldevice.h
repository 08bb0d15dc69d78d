// The OpenGL device: draws the frame through OpenGL, in a context of its own on an off-screen
// surface, into a framebuffer of the view's size, and reads the picture back into the view's
// image. The view then shows it, lays nothing more over it and measures it as it does every
// frame of the software device.
#pragma once

#include <lumvex/core/viewdrawer.h>

#include <memory>
#include <string>

namespace lumvex {

// Starts the device: makes its context and compiles its shaders. Gives nothing, and the reason
// in `why`, when OpenGL cannot start here (no application object, no context, a version
// older than OpenGL 3.3 or OpenGL ES 3.0, a shader that does not compile, no framebuffer).
// Needs a QGuiApplication; the device draws on the thread that made it.
std::unique_ptr<FrameDevice> makeOpenGLDevice(std::string& why);

} // namespace lumvex
