/*
 * Keeps actors in a vector and hands out their position plus one as the handle; nothing is ever
 * removed, so handles stay valid and bodies() reports the same numbers.
 */
#include "actors.h"

namespace lumvex {

struct ActorSet::Actor {
    Vec3 feet;
    float angle = 0;
};

ActorSet::ActorSet() = default;
// Defined here because unique_ptr can delete an Actor only where its type is complete.
ActorSet::~ActorSet() = default;

std::int32_t ActorSet::add(const std::string&, Vec3 feet, float angleDegrees, std::vector<std::string>&)
{
    actors_.push_back(std::make_unique<Actor>(Actor{feet, angleDegrees}));
    return std::int32_t(actors_.size());
}

void ActorSet::setPosition(std::int32_t handle, Vec3 feet)
{
    // Testing the lower bound first keeps a negative handle from becoming a huge size_t.
    if (handle >= 1 && std::size_t(handle) <= actors_.size())
        actors_[std::size_t(handle) - 1]->feet = feet;
}

void ActorSet::setAngle(std::int32_t handle, std::int32_t angleDegrees)
{
    if (handle >= 1 && std::size_t(handle) <= actors_.size())
        actors_[std::size_t(handle) - 1]->angle = float(angleDegrees);
}

void ActorSet::step(double) {}

void ActorSet::appendDrawList(std::vector<MeshInstance>&) const {}

std::vector<ActorBody> ActorSet::bodies() const
{
    std::vector<ActorBody> out;
    for (std::size_t i = 0; i < actors_.size(); ++i)
        out.push_back({std::int32_t(i + 1), actors_[i]->feet, 8.0f, 32.0f});
    return out;
}

} // namespace lumvex
