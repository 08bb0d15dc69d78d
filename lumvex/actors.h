// The actors of the scene (the partner's avatar): their models, placement, gliding and animation.
#pragma once

#include "math.h"
#include "mesh.h"
#include "player.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumvex {

class Model;

class ActorSet {
public:
    ActorSet();
    ~ActorSet();

    // Loads the model file and places a new actor with its feet at `feet`, facing
    // `angleDegrees` (an actor with angle a faces the way a viewer with yaw a + 90 looks).
    // Always returns a handle; when the file cannot be used the actor gets a stand-in shape and
    // a line naming the path and the cause is appended to `messages`.
    std::int32_t add(const std::string& path, Vec3 feet, float angleDegrees, std::vector<std::string>& messages);

    // New placements are glided to; unknown handles are ignored.
    void setPosition(std::int32_t handle, Vec3 feet);
    void setAngle(std::int32_t handle, std::int32_t angleDegrees);

    // Advances gliding and animation by `dt` seconds.
    void step(double dt);

    // Appends every actor's meshes, placed for this frame.
    void appendDrawList(std::vector<MeshInstance>& out) const;

    // The actors as solid bodies, for the viewer's collision.
    std::vector<ActorBody> bodies() const;

private:
    struct Actor;
    std::vector<std::unique_ptr<Actor>> actors_;
};

} // namespace lumvex
