// Models for actors: glTF 2.0 binary files (.glb content, whatever the file is named), read
// into triangle meshes, a node hierarchy and node animations.
//
// Model space: Y is up, the feet stand at y = 0 and the front faces +Z (the glTF convention).
// A model is kept at the scale it was made in; the actor set lifts it so that its lowest
// point stands on the actor's feet.
//
// The loader takes untrusted bytes. It never trusts a count, an offset or an index from the
// file: every accessor is checked against its buffer, every index against its vertices, and
// sizes are bounded (see the limits below) before anything is allocated. A file it cannot use
// gives an error text that names the cause.
#pragma once

#include <lumvex/core/math.h>
#include <lumvex/core/mesh.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumvex {

struct ModelLimits {
    static constexpr std::size_t MaxFileBytes = 64u << 20;
    static constexpr std::size_t MaxVertices = 1'000'000;   // all meshes together
    static constexpr std::size_t MaxIndices = 2'000'000;    // all meshes together
    static constexpr std::size_t MaxNodes = 10'000;
    static constexpr std::size_t MaxElements = 100'000;     // meshes, accessors, materials, ... each
    static constexpr std::size_t MaxKeyframes = 1'000'000;  // all animation channels together
    static constexpr int MaxTextureSide = 4096;
    static constexpr std::size_t MaxTexels = 16u << 20;     // all textures together
    static constexpr int MaxJsonDepth = 64;
};

struct ModelNode {
    int parent = -1;
    std::vector<int> children;
    std::vector<int> meshes; // indices into Model::meshes(), one per drawable primitive
    // Rest transform: a matrix when the file gives one, else translation * rotation * scale.
    bool hasMatrix = false;
    Mat4 matrix;
    Vec3 translation;
    Vec4 rotation{0, 0, 0, 1};
    Vec3 scale{1, 1, 1};
};

enum class AnimatedProperty { Translation, Rotation, Scale };
enum class Interpolation { Step, Linear, CubicSpline };

struct AnimationChannel {
    int node = 0;
    AnimatedProperty property = AnimatedProperty::Translation;
    Interpolation interpolation = Interpolation::Linear;
    std::vector<float> times;   // seconds, non-decreasing
    std::vector<Vec4> values;   // one per key (a cubic spline keeps only its values)
};

struct Animation {
    std::string name;
    float duration = 0; // seconds, the last key of any channel
    std::vector<AnimationChannel> channels;
};

class Model {
public:
    // Reads a glTF 2.0 binary from memory. On failure returns nothing and sets `error` to the
    // cause ("truncated: ...", "not a glTF binary", "index 70000 out of range ...").
    static std::optional<Model> fromMemory(std::span<const std::uint8_t> bytes, std::string& error);
    // Reads the file and hands it to fromMemory; a missing or unreadable file is an error too.
    static std::optional<Model> fromFile(const std::string& path, std::string& error);

    // A visible stand-in for a model that could not be loaded: an upright block in warning
    // colours, 16 wide, 32 tall, with a lighter face to the front.
    static Model standIn();

    const std::vector<TriangleMesh>& meshes() const { return meshes_; }
    const std::vector<ModelNode>& nodes() const { return nodes_; }
    const std::vector<Animation>& animations() const { return animations_; }

    // The animation to play while walking: the first whose name holds "walk" (any case), else
    // the first one; -1 when there is none.
    int walkAnimation() const;

    // World transform (model space) of every node, with `animation` sampled at `seconds`
    // (looped over its duration); animation -1 gives the rest pose.
    void nodeTransforms(int animation, float seconds, std::vector<Mat4>& out) const;

    // The box around every vertex in the rest pose; an empty model gives a zero box.
    Aabb restBounds() const;

    std::size_t triangleCount() const;

    // The nodes of the default scene, each after its parent; only these are drawn.
    const std::vector<int>& sceneNodes() const { return sceneNodes_; }

    // What the model was loaded without (an image that could not be decoded, say).
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    void orderSceneNodes();

    std::vector<TriangleMesh> meshes_;
    std::vector<ModelNode> nodes_;
    std::vector<int> roots_;
    std::vector<int> sceneNodes_;
    std::vector<Animation> animations_;
    std::vector<std::string> warnings_;

    friend class ModelReader;
};

} // namespace lumvex
