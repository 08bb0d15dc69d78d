#include "engine.h"

#include <cmath>
#include <cstring>

namespace lumvex {

Engine::Engine()
    : scene_(std::make_unique<Scene>())
    , drawer_(std::make_unique<ViewDrawer>())
    , player_(scene_->spawnFeet(), scene_->spawnYaw())
{
}

Engine::~Engine() = default;

std::vector<std::int32_t> Engine::step(double dt)
{
    ++frames_;
    time_ += dt;
    actors_.step(dt);
    const std::vector<ActorBody> bodies = actors_.bodies();
    player_.setBodyHeight(eyeHeight + 4.0f); // the body reaches a little above the eyes
    return player_.step(dt, flags, speedMultiplier, scene_->solids(), bodies);
}

ViewPose Engine::viewPose() const
{
    const ViewerState& s = player_.state();
    ViewPose pose;
    pose.feet = s.feet;
    pose.yaw = s.yaw;
    pose.pitch = s.pitch;
    pose.eyeHeight = eyeHeight;
    pose.walking = s.walking;
    pose.bobPhase = s.bobPhase;
    return pose;
}

bool Engine::render(Image& target, Device device)
{
    drawList_.clear();
    const ViewerState& viewer = player_.state();
    actors_.appendDrawList(drawList_, viewer.feet + Vec3{0, eyeHeight, 0});
    const ViewPose pose = viewPose();
    if (sameAsLastFrame(target, device, pose))
        return false;
    drawer_->draw(target, device, *scene_, pose, switches, drawList_);
    drawn_.target = &target;
    drawn_.width = target.width;
    drawn_.height = target.height;
    drawn_.device = device;
    drawn_.pose = pose;
    drawn_.switches = switches;
    drawn_.actors = drawList_;
    return true;
}

bool Engine::sameAsLastFrame(const Image& target, Device device, const ViewPose& pose) const
{
    if (drawn_.target != &target || drawn_.width != target.width || drawn_.height != target.height
        || drawn_.device != device || !(drawn_.pose == pose) || !(drawn_.switches == switches)
        || drawn_.actors.size() != drawList_.size())
        return false;
    for (std::size_t i = 0; i < drawList_.size(); ++i)
        if (drawn_.actors[i].mesh != drawList_[i].mesh
            || std::memcmp(&drawn_.actors[i].transform, &drawList_[i].transform, sizeof(Mat4)) != 0)
            return false;
    return true;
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
