// The local viewer: walking, turning, looking, strafing and jumping with collision.
//
// The viewer's body is an upright box with a square footprint (half width `radius`) standing on
// `feet`, `height` tall; against actors it counts as a cylinder of the same radius. The ground
// plane y = 0 always holds it, whatever the solids are. Everything scales with dt, and a step
// is cut into sub-steps short enough that no speed and no dt carries the body through a wall.
#pragma once

#include <lumvex/core/math.h>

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

    // The body's height (eye height plus a little above the eyes); ignored unless finite and
    // positive.
    void setBodyHeight(float units);
    float bodyHeight() const { return height_; }
    float bodyRadius() const { return radius_; }

    // Tuning, in world units and seconds.
    static constexpr float WalkSpeed = 80.0f;      // units per second, times the speed multiplier
    static constexpr float TurnSpeed = 120.0f;     // degrees per second
    static constexpr float LookSpeed = 90.0f;      // degrees per second
    static constexpr float PitchLimit = 60.0f;     // degrees up and down
    static constexpr float Gravity = 400.0f;       // units per second squared
    static constexpr float JumpHeight = 20.0f;     // units above the ground at the top of a jump
    static constexpr float StepHeight = 10.0f;     // highest ledge walked onto without a jump
    static constexpr double MaxStep = 1.0;         // seconds; a longer dt is cut to this

private:
    Vec3 moveHorizontally(Vec3 from, Vec3 delta, std::span<const Aabb> solids, bool onGround) const;
    Aabb bodyAt(Vec3 feet) const;

    ViewerState state_;
    std::vector<std::int32_t> touching_;
    float radius_ = 8.0f;
    float height_ = 32.0f;
};

} // namespace lumvex
