/*
 * Runs one viewer's session in a scene: moves actors and player, draws the view and reports the
 * viewer's state. A scene may be built ahead on another thread; the constructor takes it or builds
 * its own. Each step moves the actors first and then the player against their bodies. Rendering
 * compares the new draw list, pose, switches and cards with a record of the last full frame, so an
 * unchanged view costs no drawing and changed cards alone may avoid a full one.
 */
#include "engine.h"

#include <cstring>
#include <future>
#include <mutex>
#include <system_error>

namespace lumvex {

namespace {

std::mutex preparedMutex;
// Guarded by preparedMutex. It is valid from a successful prepareScene until an engine takes the
// scene, so at most one scene waits here.
std::future<std::unique_ptr<Scene>> preparedScene;

std::unique_ptr<Scene> takePreparedScene()
{
    std::future<std::unique_ptr<Scene>> prepared;
    {
        // Only the move happens under the lock. Waiting in get() comes after it, so a scene still
        // being built does not block other callers. The move leaves preparedScene invalid, so a
        // second engine builds its own scene.
        const std::lock_guard lock(preparedMutex);
        prepared = std::move(preparedScene);
    }
    return prepared.valid() ? prepared.get() : std::make_unique<Scene>();
}

} // namespace

void Engine::prepareScene()
{
    const std::lock_guard lock(preparedMutex);
    if (preparedScene.valid())
        return;
    try {
        // The async policy forces a thread; a deferred task would run only inside get(), saving
        // the constructor nothing.
        preparedScene = std::async(std::launch::async, [] { return std::make_unique<Scene>(); });
    } catch (const std::system_error&) {
        // No thread to be had: the engine builds its scene itself, as without preparing.
    }
}

// player_ reads its spawn point from scene_, so scene_ must stay declared before player_ in the
// class: members are initialised in declaration order.
Engine::Engine()
    : scene_(takePreparedScene())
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

std::optional<Vec3> Engine::wordAnchor(std::int32_t actor) const
{
    const Vec3 eye = player_.state().feet + Vec3{0, eyeHeight, 0};
    const std::optional<ActorSet::Placement> p = actors_.placement(actor, eye);
    if (!p || p->holdsEye)
        return std::nullopt;
    // With a height of 70, the head point tested below lies 63 above the feet. The words are
    // dropped only when the lines to both head and anchor are blocked.
    const Vec3 anchor = p->feet + Vec3{0, p->height + WordsAboveHead, 0};
    // Words are for a partner in sight: behind a wall they would float over it, saying nothing
    // of where the partner is. A head hidden behind something low still shows its words.
    const Vec3 head = p->feet + Vec3{0, p->height * 0.9f, 0};
    if (!scene_->clearLine(eye, head) && !scene_->clearLine(eye, anchor))
        return std::nullopt;
    return anchor;
}

// Depth along the view direction, not distance: a point offset (3, 0, 4) from the eye, seen along
// (0, 0, 1), has depth 4, not 5. Points behind the eye come out negative.
float Engine::depthOf(Vec3 world) const
{
    const Camera camera = ViewDrawer::cameraFor(viewPose(), switches.bobbing);
    return dot(world - camera.eye, viewDirection(camera));
}

const MeshLighting& Engine::lightingFor(std::int32_t actor, Vec3 feet, float height)
{
    // Actor numbers start at 1, hence the index below. Growing to the full count at once keeps
    // later calls in the same frame from moving entries that render already points to.
    if (actorLights_.size() < actors_.size())
        actorLights_.resize(actors_.size());
    ActorLight& light = actorLights_[std::size_t(actor - 1)];
    if (!(light.feet == feet) || light.height != height) {
        light.feet = feet;
        light.height = height;
        light.lighting = scene_->lightingAt(feet, height);
    }
    return light.lighting;
}

MeshLighting Engine::actorLighting(std::int32_t actor)
{
    const std::optional<ActorSet::Placement> p = actors_.placement(actor);
    if (!p)
        return scene_->meshLighting();
    return lightingFor(actor, p->feet, p->height);
}

// Returns false when the target already holds this exact view and nothing was drawn.
bool Engine::render(Image& target, Device device, std::span<const Card> cards)
{
    drawList_.clear();
    const ViewerState& viewer = player_.state();
    actors_.appendDrawList(drawList_, viewer.feet + Vec3{0, eyeHeight, 0});
    const ViewPose pose = viewPose();
    const bool sameScene = sameSceneAsLastFrame(target, device, pose);
    if (sameScene && sameCards(cards))
        return false;
    // When redrawCards returns false, control falls through to a full draw.
    if (sameScene && drawer_->redrawCards(target, device, pose, switches, cards)) {
        // Only the words changed (the partner typing while nobody moves): laid over the frame again.
        drawn_.cards.assign(cards.begin(), cards.end());
        return true;
    }
    // Each actor drawn takes the light of where it stands and casts its shadow there.
    shadows_.clear();
    // An actor's meshes follow each other in the list: its placement is looked up once.
    std::int32_t last = 0;
    const MeshLighting* lighting = nullptr;
    for (MeshInstance& instance : drawList_) {
        if (instance.actor <= 0)
            continue;
        // Actors 2, 2, 5 give two lookups and two shadows; an order of 2, 5, 2 would cast actor
        // 2's shadow twice.
        if (instance.actor != last) {
            last = instance.actor;
            // Cleared so that an actor without a placement, or with lightmaps off, does not
            // inherit the previous actor's light.
            lighting = nullptr;
            const std::optional<ActorSet::Placement> p = actors_.placement(instance.actor);
            if (!p)
                continue;
            if (switches.lightmaps)
                lighting = &lightingFor(instance.actor, p->feet, p->height);
            shadows_.push_back({p->feet, ShadowRadius, ShadowStrength});
        }
        instance.lighting = lighting;
    }
    drawer_->draw(target, device, *scene_, pose, switches, drawList_, shadows_, cards);
    drawn_.target = &target;
    drawn_.width = target.width;
    drawn_.height = target.height;
    drawn_.device = device;
    drawn_.pose = pose;
    drawn_.switches = switches;
    drawn_.actors = drawList_;
    drawn_.cards.assign(cards.begin(), cards.end());
    return true;
}

bool Engine::sameSceneAsLastFrame(const Image& target, Device device, const ViewPose& pose) const
{
    if (drawn_.target != &target || drawn_.width != target.width || drawn_.height != target.height
        || drawn_.device != device || !(drawn_.pose == pose) || !(drawn_.switches == switches)
        || drawn_.actors.size() != drawList_.size())
        return false;
    // Compared bit by bit and in list order; a mere reordering or 0.0 against -0.0 counts as a
    // change, which costs only a redraw.
    for (std::size_t i = 0; i < drawList_.size(); ++i)
        if (drawn_.actors[i].mesh != drawList_[i].mesh
            || std::memcmp(&drawn_.actors[i].transform, &drawList_[i].transform, sizeof(Mat4)) != 0)
            return false;
    return true;
}

bool Engine::sameCards(std::span<const Card> cards) const
{
    if (drawn_.cards.size() != cards.size())
        return false;
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (drawn_.cards[i].image != cards[i].image || drawn_.cards[i].version != cards[i].version
            || !(drawn_.cards[i].anchor == cards[i].anchor)
            || drawn_.cards[i].opacity != cards[i].opacity)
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
    // Counts calls to step, so it advances even when render draws nothing.
    record.frame = frames_;
    record.time = float(time_);
}

} // namespace lumvex
