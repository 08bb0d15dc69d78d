// The local viewer: walking, turning, looking, strafing and jumping with collision.
#pragma once

#include "math.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumvex {

struct MoveFlags {
    bool look_up = false;
    bool look_down = false;
    bool spin_left = false;
    bool spin_right = false;
    bool move_forward = false;
    bool move_backward = false;
    bool jump_up = false;
    bool strafe_left = false;
    bool strafe_right = false;
};

// A solid, upright cylinder standing on `feet`, as actors are for collision.
struct ActorBody {
    std::int32_t handle = 0;
    Vec3 feet;
    float radius = 0;
    float height = 0;
};

struct ViewerState {
    Vec3 feet;              // on the floor: y = 0
    float yaw = 90;         // degrees, [0, 360); see forwardFromYaw
    float pitch = 0;        // degrees, positive looks up
    Vec3 velocity;          // units per second
    bool onGround = true;
    bool walking = false;   // moved on the floor during the last step
    float bobPhase = 0;     // radians, advances while walking
};

class Player {
public:
    Player(Vec3 feet, float yawDegrees);

    // Advances the viewer by `dt` seconds. Returns the handles of actors the viewer came into
    // contact with during this step and was not touching in the step before.
    std::vector<std::int32_t> step(double dt, const MoveFlags& flags, float speedMultiplier,
                                   std::span<const Aabb> solids, std::span<const ActorBody> actors);

    const ViewerState& state() const { return state_; }
    void place(Vec3 feet, float yawDegrees);

private:
    ViewerState state_;
    std::vector<std::int32_t> touching_;
};

} // namespace lumvex
