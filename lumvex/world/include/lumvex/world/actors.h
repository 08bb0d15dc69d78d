// The actors of the scene (the partner's avatar): their models, placement, gliding and animation.
//
// An actor's model stands in model space with its feet at y = 0 and its front to +Z; the actor
// lifts it so that its lowest point stands on the actor's feet and turns it so that its front
// faces forwardFromYaw(angle + 90). New placements arrive at the partner's rhythm; the actor
// glides to each over its glide time (the spacing of the partner's poses), the short way round,
// so that it arrives as the next one is due, and walks while it moves.
#pragma once

#include <lumvex/core/math.h>
#include <lumvex/core/mesh.h>
#include <lumvex/world/player.h>

#include <cstdint>
#include <memory>
#include <optional>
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

    // New placements are glided to from where the actor is shown now, over its glide time;
    // unknown handles are ignored. `lateSeconds` is how long ago the actors were last stepped:
    // the next step counts that time too, so the glide is lengthened by it to end on time.
    void setPosition(std::int32_t handle, Vec3 feet, double lateSeconds = 0);
    void setAngle(std::int32_t handle, std::int32_t angleDegrees, double lateSeconds = 0);
    // The time the next placements take to reach: the spacing of the partner's poses. Values
    // outside [0, MaxGlideSeconds] are clamped, others ignored; 0 places at once.
    void setGlideTime(std::int32_t handle, double seconds);
    // An absent actor (a partner who has gone quiet) stays where it is, drawn greyed and at
    // half brightness; actors start present. Returns whether the look changed.
    bool setPresent(std::int32_t handle, bool present);

    // Advances gliding and animation by `dt` seconds.
    void step(double dt);

    // Appends every actor's meshes, placed for this frame.
    // An actor whose body holds `eye` is left out: seen from inside, it would only fill the view
    // with the inside of its head (as when a copy talks to itself and its avatar stands on the
    // viewer).
    void appendDrawList(std::vector<MeshInstance>& out, std::optional<Vec3> eye = std::nullopt) const;

    // The actors as solid bodies, for the viewer's collision.
    std::vector<ActorBody> bodies() const;

    // Where an actor is shown now (not where it glides to); nothing for unknown handles.
    struct Placement {
        Vec3 feet;
        float angle = 0; // degrees, [0, 360)
        bool walking = false;
        float height = 0; // of the model, feet to the top of the head
        bool holdsEye = false; // the `eye` given is inside it: it is not drawn
        double glideSeconds = 0; // what the next placements take
    };
    std::optional<Placement> placement(std::int32_t handle, std::optional<Vec3> eye = std::nullopt) const;
    std::size_t size() const { return actors_.size(); }

    // The glide time until one is set: partners send five poses a second by default.
    static constexpr double GlideSeconds = 0.2;
    // The partner's timer ticks at most every 65.5 s; a little over that is still a rhythm.
    static constexpr double MaxGlideSeconds = 70.0;
    // A placement farther than this (half the courtyard, about seven and a half metres for a
    // figure of 48 units) is a teleport or a restart and is jumped to at once, unless the glide
    // time is so long that a brisk walker covers more: then only what no walker reaches in
    // that time (FastestWalk) is a jump.
    static constexpr float SnapDistance = 200.0f;
    static constexpr float FastestWalk = 240.0f; // units per second: 2.5 times the walking pace
    static constexpr float BodyRadius = 8.0f;

private:
    struct Actor;
    Actor* find(std::int32_t handle) const;
    std::vector<std::unique_ptr<Actor>> actors_;
};

} // namespace lumvex
