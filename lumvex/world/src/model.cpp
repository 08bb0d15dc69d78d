// The model as the engine uses it at run time: the stand-in, the walk animation, posing the
// node hierarchy and measuring it. The glTF reader that fills it is gltfreader.cpp.
#include <lumvex/world/model.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

namespace lumvex {

namespace {

// Blends two unit quaternions along the arc between them. Both q and -q describe the same
// rotation, so negating b when the dot product is negative changes the path taken but not the end
// pose.
Vec4 slerp(Vec4 a, Vec4 b, float t)
{
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0) { // the short way round
        b = b * -1.0f;
        d = -d;
    }
    // At about 1.8 degrees or less between the quaternions, s is so small that the division below
    // would lose precision, so a renormalized straight blend stands in for the arc.
    if (d > 0.9995f)
        return normalizedQuaternion(lerp(a, b, t));
    const float theta = std::acos(std::min(d, 1.0f));
    const float s = std::sin(theta);
    return normalizedQuaternion(a * (std::sin((1 - t) * theta) / s) + b * (std::sin(t * theta) / s));
}

// A node with its own matrix ignores t, r and s, so animation channels aimed at it have no effect.
// Otherwise scale acts first, then rotation, then translation.
Mat4 localTransform(const ModelNode& n, Vec3 t, Vec4 r, Vec3 s)
{
    if (n.hasMatrix)
        return n.matrix;
    return Mat4::translation(t) * Mat4::rotation(normalizedQuaternion(r)) * Mat4::scale(s);
}

} // namespace

Model Model::standIn()
{
    Model model;
    TriangleMesh mesh;
    const Pixel body = makePixel(230, 110, 30);
    const Pixel front = makePixel(250, 220, 60);
    // An upright block the size of a person, its front (+Z) in another colour.
    appendBox(mesh, {{-8, 0, -4}, {8, 32, 4}}, body);
    for (Vertex& v : mesh.vertices)
        if (v.normal.z > 0)
            v.color = front;
    model.meshes_.push_back(std::move(mesh));
    ModelNode node;
    node.meshes = {0};
    model.nodes_.push_back(node);
    model.roots_ = {0};
    // Must follow the filling of nodes_ and roots_: posing and measuring visit only what this call
    // puts in sceneNodes_.
    model.orderSceneNodes();
    return model;
}

// Picks the first clip with "walk" anywhere in its name, in any letter case, else clip 0. With no
// clips it gives -1, which nodeTransforms treats as the rest pose.
int Model::walkAnimation() const
{
    for (std::size_t i = 0; i < animations_.size(); ++i) {
        std::string name = animations_[i].name;
        // The unsigned char parameter matters: tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII bytes.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (name.find("walk") != std::string::npos)
            return int(i);
    }
    return animations_.empty() ? -1 : 0;
}

namespace {

// Needs at least one key and ascending times. Before the first key and after the last, the end
// value is held.
Vec4 sample(const AnimationChannel& ch, float t)
{
    const auto upper = std::upper_bound(ch.times.begin(), ch.times.end(), t);
    if (upper == ch.times.begin())
        return ch.values.front();
    if (upper == ch.times.end())
        return ch.values.back();
    // upper is the first key later than t, so k is the key at or before it. With times 0, 1, 2 and
    // t = 1.5, k is 1 and f below becomes 0.5.
    const std::size_t k = std::size_t(upper - ch.times.begin()) - 1;
    if (ch.interpolation == Interpolation::Step)
        return ch.values[k];
    const float span = ch.times[k + 1] - ch.times[k];
    const float f = span > 0 ? std::clamp((t - ch.times[k]) / span, 0.0f, 1.0f) : 0.0f;
    if (ch.property == AnimatedProperty::Rotation)
        return slerp(ch.values[k], ch.values[k + 1], f);
    return lerp(ch.values[k], ch.values[k + 1], f);
}

} // namespace

// Fills out with one model-space matrix per node index. Rest values are loaded first, so a channel
// replaces only the property it animates; nodes not reached from a root stay at identity.
void Model::nodeTransforms(int animation, float seconds, std::vector<Mat4>& out) const
{
    std::vector<Vec3> t(nodes_.size()), s(nodes_.size());
    std::vector<Vec4> r(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        t[i] = nodes_[i].translation;
        r[i] = nodes_[i].rotation;
        s[i] = nodes_[i].scale;
    }
    if (animation >= 0 && std::size_t(animation) < animations_.size()) {
        const Animation& a = animations_[std::size_t(animation)];
        // The clip loops: with a duration of 2, second 5 samples at 1. Negative or non-finite
        // times start at 0.
        float time = std::isfinite(seconds) ? seconds : 0.0f;
        if (a.duration > 0)
            time = std::fmod(std::max(time, 0.0f), a.duration);
        for (const AnimationChannel& ch : a.channels) {
            const Vec4 v = sample(ch, time);
            const std::size_t n = std::size_t(ch.node);
            if (ch.property == AnimatedProperty::Translation)
                t[n] = v.xyz();
            else if (ch.property == AnimatedProperty::Rotation)
                r[n] = v;
            else
                s[n] = v.xyz();
        }
    }
    out.assign(nodes_.size(), Mat4::identity());
    for (int index : sceneNodes_) {
        const std::size_t n = std::size_t(index);
        const Mat4 local = localTransform(nodes_[n], t[n], r[n], s[n]);
        // Relies on sceneNodes_ listing parents first, so the parent's matrix is already final
        // here.
        out[n] = nodes_[n].parent >= 0 ? out[std::size_t(nodes_[n].parent)] * local : local;
        // An animation that scales without bound must not hand the renderer infinities.
        for (const auto& column : out[n].m)
            for (float v : column)
                if (!std::isfinite(v))
                    out[n] = Mat4::scale({0, 0, 0});
    }
}

void Model::orderSceneNodes()
{
    // Parents before children. The loader made sure that every node has one parent at most
    // and that no root is a child, so the walk from the roots covers trees, never a cycle.
    sceneNodes_.clear();
    // Pushed in reverse so that the stack pops them in their listed order. Roots {0, 3} with
    // children {1, 2} under node 0 give 0, 1, 2, 3.
    std::vector<int> pending(roots_.rbegin(), roots_.rend());
    while (!pending.empty()) {
        const int n = pending.back();
        pending.pop_back();
        sceneNodes_.push_back(n);
        const ModelNode& node = nodes_[std::size_t(n)];
        pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
    }
}

Aabb Model::restBounds() const
{
    std::vector<Mat4> world;
    nodeTransforms(-1, 0, world);
    bool any = false;
    Aabb box;
    for (int index : sceneNodes_) {
        const std::size_t n = std::size_t(index);
        for (int m : nodes_[n].meshes)
            for (const Vertex& v : meshes_[std::size_t(m)].vertices) {
                const Vec3 p = world[n].transformPoint(v.position);
                // The first vertex seeds the box, so the origin is not included by accident. A
                // model without vertices returns the default box.
                if (!any) {
                    box = {p, p};
                    any = true;
                }
                box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
                box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
            }
    }
    return box;
}

// Counts each mesh once, however many nodes draw it.
std::size_t Model::triangleCount() const
{
    std::size_t n = 0;
    for (const TriangleMesh& m : meshes_)
        n += m.indices.size() / 3;
    return n;
}

} // namespace lumvex
