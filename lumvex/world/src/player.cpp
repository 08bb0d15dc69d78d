#include <lumvex/world/player.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace lumvex {

namespace {

// Boxes that only touch do not overlap; this keeps a body resting against a wall or on a
// floor from counting as stuck in it after float rounding.
constexpr float Skin = 1e-3f;
// An actor this close to the body counts as touched although nothing overlaps.
constexpr float ContactGap = 0.5f;
// Longest move of one sub-step, well below the body's width and any wall's thickness we build.
constexpr float MaxSubStepTravel = 2.0f;
constexpr float TerminalSpeed = 1000.0f;
constexpr float BobCyclesPerSecond = 1.6f;

bool overlaps(const Aabb& a, const Aabb& b)
{
    return a.min.x < b.max.x - Skin && a.max.x > b.min.x + Skin
        && a.min.y < b.max.y - Skin && a.max.y > b.min.y + Skin
        && a.min.z < b.max.z - Skin && a.max.z > b.min.z + Skin;
}

bool footprintOverlaps(const Aabb& a, const Aabb& b)
{
    return a.min.x < b.max.x - Skin && a.max.x > b.min.x + Skin
        && a.min.z < b.max.z - Skin && a.max.z > b.min.z + Skin;
}

float value(bool on)
{
    return on ? 1.0f : 0.0f;
}

bool verticalOverlap(float feetY, float height, const ActorBody& actor)
{
    return feetY < actor.feet.y + actor.height - Skin && feetY + height > actor.feet.y + Skin;
}

float horizontalDistance(Vec3 a, Vec3 b)
{
    return std::hypot(a.x - b.x, a.z - b.z);
}

// The highest ground under a footprint whose top lies between `lowest` and `highest`: the
// ground plane y = 0 or the top of a solid.
std::optional<float> groundBetween(const Aabb& footprint, float lowest, float highest, std::span<const Aabb> solids)
{
    std::optional<float> best;
    if (0.0f >= lowest && 0.0f <= highest)
        best = 0.0f;
    for (const Aabb& s : solids)
        if (footprintOverlaps(footprint, s) && s.max.y >= lowest && s.max.y <= highest)
            best = std::max(best.value_or(s.max.y), s.max.y);
    return best;
}

// Whether a body moved to `moved` runs into a solid it was not already inside at `from`.
// Solids the body starts inside never hold it, so that it can always walk out of them.
bool runsInto(const Aabb& moved, const Aabb& from, std::span<const Aabb> solids)
{
    for (const Aabb& s : solids)
        if (overlaps(moved, s) && !overlaps(from, s))
            return true;
    return false;
}

} // namespace

Player::Player(Vec3 feet, float yawDegrees)
{
    place(feet, yawDegrees);
}

void Player::place(Vec3 feet, float yawDegrees)
{
    state_ = ViewerState{};
    if (isFinite(feet))
        state_.feet = feet;
    state_.feet.y = std::max(state_.feet.y, 0.0f);
    state_.yaw = std::isfinite(yawDegrees) ? wrapDegrees(yawDegrees) : 90.0f;
    state_.onGround = state_.feet.y == 0.0f;
    touching_.clear();
}

void Player::setBodyHeight(float units)
{
    if (std::isfinite(units) && units > 0)
        height_ = std::min(units, 10000.0f);
}

Aabb Player::bodyAt(Vec3 feet) const
{
    return {{feet.x - radius_, feet.y, feet.z - radius_}, {feet.x + radius_, feet.y + height_, feet.z + radius_}};
}

// Moves along X, then along Z, so that a blocked axis leaves the other free: the body slides
// along a wall it walks into at an angle. A ledge up to StepHeight is stepped onto.
Vec3 Player::moveHorizontally(Vec3 from, Vec3 delta, std::span<const Aabb> solids, bool onGround) const
{
    Vec3 p = from;
    for (int axis : {0, 2}) {
        const float d = axisOf(delta, axis);
        if (d == 0)
            continue;
        Vec3 target = p;
        setAxis(target, axis, axisOf(p, axis) + d);
        const Aabb start = bodyAt(p);
        const Aabb moved = bodyAt(target);
        if (!runsInto(moved, start, solids)) {
            p = target;
            continue;
        }
        if (onGround) {
            const Vec3 raised{p.x, p.y + StepHeight, p.z};
            const Vec3 raisedTarget{target.x, target.y + StepHeight, target.z};
            if (!runsInto(bodyAt(raised), start, solids) && !runsInto(bodyAt(raisedTarget), start, solids)) {
                const std::optional<float> top = groundBetween(moved, p.y, raisedTarget.y + Skin, solids);
                target.y = std::max(p.y, top.value_or(p.y));
                p = target;
                continue;
            }
        }
        // Stop at the face of the nearest solid in the way.
        float limit = axisOf(target, axis);
        for (const Aabb& s : solids) {
            if (!overlaps(moved, s) || overlaps(start, s))
                continue;
            if (d > 0)
                limit = std::min(limit, axisOf(s.min, axis) - radius_);
            else
                limit = std::max(limit, axisOf(s.max, axis) + radius_);
        }
        const float here = axisOf(p, axis);
        setAxis(p, axis, d > 0 ? std::max(here, limit) : std::min(here, limit));
    }
    return p;
}

std::vector<std::int32_t> Player::step(double dt, const MoveFlags& flags, float speedMultiplier,
                                       std::span<const Aabb> solids, std::span<const ActorBody> actors)
{
    if (!(dt > 0) || !std::isfinite(dt))
        dt = 0;
    dt = std::min(dt, MaxStep);
    const float h = float(dt);
    if (!std::isfinite(speedMultiplier))
        speedMultiplier = 1.0f;
    speedMultiplier = std::clamp(speedMultiplier, 0.0f, 50.0f);

    ViewerState& s = state_;
    s.yaw = wrapDegrees(double(s.yaw) + double(value(flags.spin_left) - value(flags.spin_right)) * TurnSpeed * dt);
    s.pitch = std::clamp(s.pitch + (value(flags.look_up) - value(flags.look_down)) * LookSpeed * h, -PitchLimit, PitchLimit);

    // Left of the view is a quarter turn counter-clockwise from its forward direction.
    Vec3 wish = forwardFromYaw(s.yaw) * (value(flags.move_forward) - value(flags.move_backward))
              + forwardFromYaw(s.yaw + 90.0f) * (value(flags.strafe_left) - value(flags.strafe_right));
    const Vec3 walkVelocity = normalize(wish) * (WalkSpeed * speedMultiplier);

    if (flags.jump_up && s.onGround && dt > 0) {
        s.velocity.y = std::sqrt(2.0f * Gravity * JumpHeight);
        s.onGround = false;
    }

    // Actors the body already stands in do not hold it: partners start on the same spot.
    std::vector<const ActorBody*> blockers;
    for (const ActorBody& a : actors) {
        if (!isFinite(a.feet) || !(a.radius >= 0) || !(a.height >= 0))
            continue;
        const bool inside = verticalOverlap(s.feet.y, height_, a)
                         && horizontalDistance(s.feet, a.feet) < radius_ + a.radius - Skin;
        if (!inside)
            blockers.push_back(&a);
    }

    const float fall = std::abs(s.velocity.y) * h + Gravity * h * h;
    const float travel = std::max(length(walkVelocity) * h, fall);
    const int subSteps = int(std::clamp(std::ceil(travel / MaxSubStepTravel), 1.0f, 100000.0f));
    const float sh = h / float(subSteps);

    const Vec3 start = s.feet;
    std::vector<std::int32_t> contacts;
    auto noteContacts = [&] {
        for (const ActorBody& a : actors) {
            if (!isFinite(a.feet) || !verticalOverlap(s.feet.y, height_, a))
                continue;
            if (horizontalDistance(s.feet, a.feet) <= radius_ + a.radius + ContactGap
                && std::find(contacts.begin(), contacts.end(), a.handle) == contacts.end())
                contacts.push_back(a.handle);
        }
    };
    noteContacts();

    for (int i = 0; i < subSteps && dt > 0; ++i) {
        Vec3 tentative = s.feet + walkVelocity * sh;
        for (const ActorBody* a : blockers) {
            if (!verticalOverlap(tentative.y, height_, *a))
                continue;
            const float reach = radius_ + a->radius;
            const float dist = horizontalDistance(tentative, a->feet);
            if (dist >= reach)
                continue;
            Vec3 away{tentative.x - a->feet.x, 0, tentative.z - a->feet.z};
            away = dist > 1e-6f ? away / dist : normalize(Vec3{s.feet.x - a->feet.x, 0, s.feet.z - a->feet.z});
            tentative.x = a->feet.x + away.x * reach;
            tentative.z = a->feet.z + away.z * reach;
        }
        const bool wasOnGround = s.onGround;
        s.feet = moveHorizontally(s.feet, {tentative.x - s.feet.x, 0, tentative.z - s.feet.z}, solids, wasOnGround);

        if (s.onGround && s.velocity.y <= 0) {
            // Stay on the ground when walking down a step; fall when walking off a ledge.
            const Aabb body = bodyAt(s.feet);
            const std::optional<float> ground = groundBetween(body, s.feet.y - StepHeight, s.feet.y + Skin, solids);
            if (ground) {
                s.feet.y = *ground;
                s.velocity.y = 0;
            } else {
                s.onGround = false;
            }
        }
        if (!s.onGround) {
            s.velocity.y = std::max(s.velocity.y - Gravity * sh, -TerminalSpeed);
            Vec3 target = s.feet;
            target.y += s.velocity.y * sh;
            const Aabb from = bodyAt(s.feet);
            const Aabb moved = bodyAt(target);
            if (s.velocity.y <= 0) {
                std::optional<float> landing;
                if (target.y <= 0.0f)
                    landing = 0.0f;
                for (const Aabb& b : solids)
                    if (overlaps(moved, b) && !overlaps(from, b) && b.max.y <= s.feet.y + Skin)
                        landing = std::max(landing.value_or(b.max.y), b.max.y);
                if (landing) {
                    target.y = std::max(*landing, 0.0f);
                    s.velocity.y = 0;
                    s.onGround = true;
                }
            } else {
                for (const Aabb& b : solids)
                    if (overlaps(moved, b) && !overlaps(from, b)) {
                        target.y = std::min(target.y, b.min.y - height_);
                        s.velocity.y = 0;
                    }
                target.y = std::max(target.y, s.feet.y);
            }
            s.feet = target;
        }
        noteContacts();
    }

    if (dt > 0) {
        s.velocity.x = (s.feet.x - start.x) / h;
        s.velocity.z = (s.feet.z - start.z) / h;
        const float speed = std::hypot(s.velocity.x, s.velocity.z);
        s.walking = s.onGround && speed > 1.0f;
        if (s.walking) {
            constexpr float TwoPi = 2.0f * std::numbers::pi_v<float>;
            s.bobPhase = std::fmod(s.bobPhase + TwoPi * BobCyclesPerSecond * h * std::min(speed / WalkSpeed, 4.0f), TwoPi);
        }
    }

    std::vector<std::int32_t> newlyTouched;
    for (std::int32_t handle : contacts)
        if (std::find(touching_.begin(), touching_.end(), handle) == touching_.end())
            newlyTouched.push_back(handle);
    touching_ = std::move(contacts);
    return newlyTouched;
}

} // namespace lumvex
