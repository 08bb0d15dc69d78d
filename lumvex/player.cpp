/*
 * Places the viewer by resetting its whole state first, so pitch, velocity and bob phase return to
 * zero.
 */
#include "player.h"

namespace lumvex {

Player::Player(Vec3 feet, float yawDegrees)
{
    place(feet, yawDegrees);
}

void Player::place(Vec3 feet, float yawDegrees)
{
    state_ = ViewerState{};
    state_.feet = feet;
    state_.yaw = yawDegrees;
}

std::vector<std::int32_t> Player::step(double, const MoveFlags&, float, std::span<const Aabb>, std::span<const ActorBody>)
{
    return {};
}

} // namespace lumvex
