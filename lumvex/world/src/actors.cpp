#include <lumvex/world/actors.h>

#include <lumvex/world/model.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace lumvex {

namespace {

// The avatar's walk cycle is made for this pace; faster or slower gliding plays it faster or
// slower, within reason, so that the feet keep pace with the ground.
constexpr float NaturalWalkSpeed = 96.0f;
constexpr float SlowestPace = 0.1f, FastestPace = 3.0f;
// Below this an actor counts as standing: placements that repeat with float noise.
constexpr float StandingSpeed = 1.0f;
// Poses come a few times a second and a glide can end a little before the next one arrives:
// keep walking across such a gap instead of snapping to the rest pose for a frame or two.
constexpr float WalkHoldSeconds = 0.15f;

// The turn from `from` to `to` the short way round, in (-180, 180].
float shortestTurn(float from, float to)
{
    float d = std::fmod(to - from, 360.0f);
    if (d > 180.0f)
        d -= 360.0f;
    else if (d <= -180.0f)
        d += 360.0f;
    return d;
}

// A colour turned to its grey at half brightness: how an absent actor looks.
Pixel absentColour(Pixel p)
{
    const std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    const std::uint32_t grey = (77 * r + 150 * g + 29 * b + 256) >> 9; // luma (Rec. 601) halved
    return (p & 0xFF000000u) | (grey << 16) | (grey << 8) | grey;
}

// The model's meshes as an absent actor shows them. They are made once, when the actor first
// goes absent, so that the renderer draws them as cheaply as the meshes themselves.
std::vector<TriangleMesh> absentLook(const std::vector<TriangleMesh>& meshes)
{
    std::map<const Texture*, std::shared_ptr<const Texture>> greyed;
    std::vector<TriangleMesh> out = meshes;
    for (TriangleMesh& mesh : out) {
        for (Vertex& v : mesh.vertices)
            v.color = absentColour(v.color);
        if (!mesh.texture)
            continue;
        std::shared_ptr<const Texture>& grey = greyed[mesh.texture.get()];
        if (!grey) {
            Texture copy = *mesh.texture;
            for (Image& level : copy.levels)
                for (Pixel& p : level.pixels)
                    p = absentColour(p);
            grey = std::make_shared<const Texture>(std::move(copy));
        }
        mesh.texture = grey;
    }
    return out;
}

} // namespace

struct ActorSet::Actor {
    std::shared_ptr<const Model> model;
    float lift = 0;     // raises the model's lowest point to the feet
    float height = 32;
    int walkAnimation = -1;

    Vec3 feet;          // as shown now
    Vec3 targetFeet;
    Vec3 glideVelocity; // units per second while gliding
    double glideLeft = 0;
    double glideSeconds = GlideSeconds;

    float angle = 0;    // as shown now
    float turnRate = 0; // degrees per second while turning
    double turnLeft = 0;
    float targetAngle = 0;

    float animationTime = 0;
    float walkHold = 0;
    bool walking = false;
    bool present = true;
    std::vector<TriangleMesh> absentMeshes; // made when first absent, see absentLook
    std::vector<Mat4> nodeWorld;

    void pose()
    {
        model->nodeTransforms(walking ? walkAnimation : -1, animationTime, nodeWorld);
    }

    bool holds(std::optional<Vec3> eye) const
    {
        if (!eye)
            return false;
        const float dx = eye->x - feet.x, dz = eye->z - feet.z;
        return dx * dx + dz * dz < BodyRadius * BodyRadius && eye->y >= feet.y && eye->y <= feet.y + height;
    }

    Mat4 placement() const
    {
        // The model's front (+Z) turned by angle + 180 about Y points along
        // (-sin a, 0, -cos a), which is forwardFromYaw(a + 90).
        return Mat4::translation(feet) * Mat4::rotationY(radians(angle + 180.0f)) * Mat4::translation({0, lift, 0});
    }
};

ActorSet::ActorSet() = default;
ActorSet::~ActorSet() = default;

ActorSet::Actor* ActorSet::find(std::int32_t handle) const
{
    if (handle < 1 || std::size_t(handle) > actors_.size())
        return nullptr;
    return actors_[std::size_t(handle) - 1].get();
}

std::int32_t ActorSet::add(const std::string& path, Vec3 feet, float angleDegrees, std::vector<std::string>& messages)
{
    auto actor = std::make_unique<Actor>();
    std::string error;
    std::optional<Model> loaded = Model::fromFile(path, error);
    if (loaded) {
        for (const std::string& w : loaded->warnings())
            messages.push_back("Model " + path + ": " + w);
        if (loaded->sceneNodes().empty() || loaded->triangleCount() == 0) {
            error = "it holds nothing to draw";
            loaded.reset();
        }
    }
    if (!loaded) {
        messages.push_back("Could not load model " + path + ": " + error);
        loaded = Model::standIn();
    }
    actor->model = std::make_shared<const Model>(std::move(*loaded));
    const Aabb bounds = actor->model->restBounds();
    actor->lift = -bounds.min.y;
    actor->height = std::max(bounds.max.y - bounds.min.y, 1.0f);
    actor->walkAnimation = actor->model->walkAnimation();
    actor->feet = actor->targetFeet = isFinite(feet) ? feet : Vec3{};
    actor->angle = actor->targetAngle = std::isfinite(angleDegrees) ? wrapDegrees(angleDegrees) : 0.0f;
    actor->pose();
    if (actors_.size() >= std::size_t(INT32_MAX))
        return 0;
    actors_.push_back(std::move(actor));
    return std::int32_t(actors_.size());
}

namespace {

// How much longer than its glide time a placement takes: the time since the last step, which
// the next step counts as well.
double lateBy(double lateSeconds)
{
    return std::isfinite(lateSeconds) ? std::clamp(lateSeconds, 0.0, 1.0) : 0.0;
}

} // namespace

void ActorSet::setPosition(std::int32_t handle, Vec3 feet, double lateSeconds)
{
    Actor* a = find(handle);
    if (!a || !isFinite(feet))
        return;
    a->targetFeet = feet;
    const float snap = std::max(SnapDistance, FastestWalk * float(a->glideSeconds));
    if (a->glideSeconds <= 0 || length(feet - a->feet) > snap) {
        a->feet = feet;
        a->glideLeft = 0;
        return;
    }
    a->glideLeft = a->glideSeconds + lateBy(lateSeconds);
    a->glideVelocity = (feet - a->feet) / float(a->glideLeft);
}

void ActorSet::setAngle(std::int32_t handle, std::int32_t angleDegrees, double lateSeconds)
{
    Actor* a = find(handle);
    if (!a)
        return;
    a->targetAngle = wrapDegrees(double(angleDegrees));
    if (a->glideSeconds <= 0) {
        a->angle = a->targetAngle;
        a->turnLeft = 0;
        return;
    }
    a->turnLeft = a->glideSeconds + lateBy(lateSeconds);
    a->turnRate = shortestTurn(a->angle, a->targetAngle) / float(a->turnLeft);
}

void ActorSet::setGlideTime(std::int32_t handle, double seconds)
{
    Actor* a = find(handle);
    if (!a || std::isnan(seconds))
        return;
    a->glideSeconds = std::clamp(seconds, 0.0, MaxGlideSeconds);
}

bool ActorSet::setPresent(std::int32_t handle, bool present)
{
    Actor* a = find(handle);
    if (!a || a->present == present)
        return false;
    if (!present && a->absentMeshes.empty())
        a->absentMeshes = absentLook(a->model->meshes());
    a->present = present;
    return true;
}

void ActorSet::step(double dt)
{
    const float h = std::isfinite(dt) && dt > 0 ? float(std::min(dt, 1.0)) : 0.0f;
    for (const std::unique_ptr<Actor>& actor : actors_) {
        Actor& a = *actor;
        const bool wasWalking = a.walking;
        float speed = 0;
        if (a.glideLeft > 0 && h > 0) {
            const double t = std::min(double(h), a.glideLeft);
            a.feet += a.glideVelocity * float(t);
            a.glideLeft -= t;
            if (a.glideLeft <= 0)
                a.feet = a.targetFeet;
            speed = std::hypot(a.glideVelocity.x, a.glideVelocity.z) * float(t / h);
        }
        if (a.turnLeft > 0 && h > 0) {
            const double t = std::min(double(h), a.turnLeft);
            a.angle = wrapDegrees(double(a.angle) + double(a.turnRate) * t);
            a.turnLeft -= t;
            if (a.turnLeft <= 0)
                a.angle = a.targetAngle;
        }
        if (speed > StandingSpeed) {
            a.walkHold = WalkHoldSeconds;
            a.animationTime += h * std::clamp(speed / NaturalWalkSpeed, SlowestPace, FastestPace);
        } else if (h > 0) {
            a.walkHold = std::max(0.0f, a.walkHold - h);
            a.animationTime = a.walkHold > 0 ? a.animationTime + h : 0.0f;
        }
        a.walking = a.walkHold > 0;
        if (a.animationTime > 3600.0f) // keeps float time precise; the cycle loops anyway
            a.animationTime = std::fmod(a.animationTime, 60.0f);
        // The rest pose does not change with time: an actor that stands on keeps its pose.
        if (h > 0 && (a.walking || wasWalking))
            a.pose();
    }
}

void ActorSet::appendDrawList(std::vector<MeshInstance>& out, std::optional<Vec3> eye) const
{
    for (std::size_t i = 0; i < actors_.size(); ++i) {
        const Actor& a = *actors_[i];
        if (a.holds(eye))
            continue;
        const Mat4 place = a.placement();
        const std::vector<TriangleMesh>& meshes = a.present ? a.model->meshes() : a.absentMeshes;
        for (int n : a.model->sceneNodes())
            for (int m : a.model->nodes()[std::size_t(n)].meshes)
                out.push_back({&meshes[std::size_t(m)], place * a.nodeWorld[std::size_t(n)], std::int32_t(i + 1), nullptr});
    }
}

std::vector<ActorBody> ActorSet::bodies() const
{
    std::vector<ActorBody> out;
    out.reserve(actors_.size());
    for (std::size_t i = 0; i < actors_.size(); ++i)
        out.push_back({std::int32_t(i + 1), actors_[i]->feet, BodyRadius, actors_[i]->height});
    return out;
}

std::optional<ActorSet::Placement> ActorSet::placement(std::int32_t handle, std::optional<Vec3> eye) const
{
    const Actor* a = find(handle);
    if (!a)
        return std::nullopt;
    return Placement{a->feet, a->angle, a->walking, a->height, a->holds(eye), a->glideSeconds};
}

} // namespace lumvex
