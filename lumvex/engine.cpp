/*
 * Advances the actors and the player by one time step, paints a plain two-colour picture and
 * copies the player's state into a flat record. step moves the actors first and hands their new
 * bodies to the player, so the player meets them where they now stand.
 */
#include "engine.h"

#include <cmath>

namespace lumvex {

// Placeholders until the scene and the renderer arrive.
class Scene {};
class Renderer {};

const char* deviceName(Device device)
{
    return device == Device::SoftwareDoubled ? "software, doubled pixels" : "software";
}

Engine::Engine()
    : scene_(std::make_unique<Scene>())
    , renderer_(std::make_unique<Renderer>())
    , player_({0, 0, 0}, 90)
{
}

// unique_ptr needs the complete Scene and Renderer to delete them, so the destructor is defined
// here, below both classes.
Engine::~Engine() = default;

std::vector<std::int32_t> Engine::step(double dt)
{
    ++frames_;
    time_ += dt;
    actors_.step(dt);
    const std::vector<ActorBody> bodies = actors_.bodies();
    return player_.step(dt, flags, speedMultiplier, {}, bodies);
}

// Expects target.pixels to hold width * height pixels already. With a height of 5, rows 0 and 1
// get the first colour and rows 2 to 4 the second.
void Engine::render(Image& target, Device)
{
    for (int y = 0; y < target.height; ++y)
        for (int x = 0; x < target.width; ++x)
            target.pixels[std::size_t(y) * std::size_t(target.width) + std::size_t(x)] =
                y < target.height / 2 ? makePixel(110, 150, 210) : makePixel(120, 110, 90);
}

void Engine::fillPoseRecord(PoseRecord& record) const
{
    const ViewerState& s = player_.state();
    record.x = s.feet.x;
    record.y = s.feet.y;
    record.z = s.feet.z;
    record.pitch = s.pitch;
    record.eyeHeight = eyeHeight;
    record.angle = s.yaw;
    record.velocityX = s.velocity.x;
    record.velocityY = s.velocity.y;
    record.velocityZ = s.velocity.z;
    record.onGround = s.onGround ? 1.0f : 0.0f;
    record.bobPhase = s.bobPhase;
    record.frame = frames_;
    record.time = float(time_);
}

} // namespace lumvex
