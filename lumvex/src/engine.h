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
#include <string>
#include <vector>

namespace lumvex {

class Engine {
public:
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
    bool render(Image& target, Device device);
    // The next render draws whatever it finds (for one who changed the target's pixels).
    void invalidateFrame() { drawn_.target = nullptr; }

    // What the view sees from the viewer's present pose.
    ViewPose viewPose() const;

    // The viewer's pose as the pose record holds it.
    void fillPoseRecord(PoseRecord& record) const;

private:
    std::unique_ptr<Scene> scene_;
    std::unique_ptr<ViewDrawer> drawer_;
    std::vector<MeshInstance> drawList_;

    // What the last frame was drawn from.
    struct DrawnFrame {
        const Image* target = nullptr;
        int width = 0;
        int height = 0;
        Device device = Device::Software;
        ViewPose pose;
        EngineSwitches switches;
        std::vector<MeshInstance> actors;
    };
    bool sameAsLastFrame(const Image& target, Device device, const ViewPose& pose) const;
    DrawnFrame drawn_;
    Player player_;
    ActorSet actors_;
    std::uint32_t frames_ = 0;
    double time_ = 0;
};

} // namespace lumvex
