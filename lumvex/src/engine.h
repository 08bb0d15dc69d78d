// The inside of the 3D view, free of Qt: the scene, the viewer, the actors and the renderer.
// Lumvex (the widget) forwards its properties here, steps it on FrameStep and shows what it draws.
#pragma once

#include <lumvex/world/actors.h>
#include <lumvex/core/mesh.h>
#include <lumvex/world/player.h>
#include <lumvex/core/scene.h>
#include <lumvex/core/viewdrawer.h>

#include <lumvex/poserecord.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumvex {

class Engine {
public:
    // Takes the scene prepareScene() started, waiting for it if need be, or builds one.
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    EngineSwitches switches;
    MoveFlags flags;
    float speedMultiplier = 1.2f;
    float eyeHeight = 28.0f;

    Player& player() { return player_; }
    const Player& player() const { return player_; }
    ActorSet& actors() { return actors_; }
    const Scene& scene() const { return *scene_; }

    // Advances the viewer and the actors by `dt` seconds; returns the actors newly touched.
    std::vector<std::int32_t> step(double dt);

    // Draws the current frame into `target` (its size is the view's size) with `device`.
    // Returns false, leaving `target` as it is, when the frame would be the one drawn last
    // (nothing moved, nothing switched): a viewer standing still costs next to nothing.
    // `cards` are laid over the frame (an actor's words), see Renderer::drawCard.
    bool render(Image& target, Device device, std::span<const Card> cards = {});
    // The device that draws for Device::OpenGL (see ViewDrawer::setOpenGLDevice).
    void setOpenGLDevice(std::unique_ptr<FrameDevice> device) { drawer_->setOpenGLDevice(std::move(device)); }
    bool hasOpenGLDevice() const { return drawer_->hasOpenGLDevice(); }
    // Why the OpenGL device failed, once (the frame was drawn by software); empty while it works.
    std::string takeOpenGLFailure() { return drawer_->takeOpenGLFailure(); }
    // The next render draws whatever it finds (for one who changed the target's pixels).
    void invalidateFrame() { drawn_.target = nullptr; }
    // How many threads draw a frame, see ViewDrawer::setThreadCount; the picture is the same.
    void setDrawThreads(int threads) { drawer_->setThreadCount(threads); }
    int drawThreads() const { return drawer_->threadCount(); }

    // What the view sees from the viewer's present pose.
    ViewPose viewPose() const;
    // Where an actor's words stand: a little over its head; nothing for unknown handles, for
    // an actor that holds the viewer's eye (it is not drawn either) and for one out of sight
    // (neither its head nor the place of its words can be seen from the eye).
    std::optional<Vec3> wordAnchor(std::int32_t actor) const;
    // How far `world` lies ahead of the viewer's eye along the view direction.
    float depthOf(Vec3 world) const;
    // The light an actor is drawn with now (the scene's light where it stands).
    MeshLighting actorLighting(std::int32_t actor);

    // The ground shadow under an actor: its radius and darkness in the middle.
    static constexpr float ShadowRadius = 13.0f;
    static constexpr float ShadowStrength = 0.55f;
    static constexpr float WordsAboveHead = 5.0f;

    // The viewer's pose as the pose record holds it.
    void fillPoseRecord(PoseRecord& record) const;

    // Starts building the scene (its textures and light maps, the most of an engine's
    // construction) on a helper thread, for the next Engine made to take. A program calls it
    // at its start, so that the building overlaps the toolkit's own start; a second call while
    // one scene waits is ignored.
    static void prepareScene();

private:
    std::unique_ptr<Scene> scene_;
    std::unique_ptr<ViewDrawer> drawer_;
    std::vector<MeshInstance> drawList_;
    std::vector<GroundShadow> shadows_;
    // Each actor's light, worked out again only when it stands somewhere else.
    struct ActorLight {
        Vec3 feet{1e30f, 0, 0};
        float height = 0;
        MeshLighting lighting;
    };
    std::vector<ActorLight> actorLights_;
    const MeshLighting& lightingFor(std::int32_t actor, Vec3 feet, float height);

    // What the last frame was drawn from.
    struct DrawnFrame {
        const Image* target = nullptr;
        int width = 0;
        int height = 0;
        Device device = Device::Software;
        ViewPose pose;
        EngineSwitches switches;
        std::vector<MeshInstance> actors;
        std::vector<Card> cards;
    };
    bool sameSceneAsLastFrame(const Image& target, Device device, const ViewPose& pose) const;
    bool sameCards(std::span<const Card> cards) const;
    DrawnFrame drawn_;
    Player player_;
    ActorSet actors_;
    std::uint32_t frames_ = 0;
    double time_ = 0;
};

} // namespace lumvex
