// Small vector and matrix types shared by the renderer, the scene, the models and the movement.
// World space: Y is up, the floor of the courtyard is y = 0, one unit is about two inches
// (the viewer's eyes stand 28 units above its feet).
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumvex {

struct Vec2 {
    float x = 0, y = 0;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;

    constexpr Vec3 operator+(Vec3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vec3 operator-(Vec3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    constexpr Vec3& operator+=(Vec3 o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr Vec3& operator-=(Vec3 o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    constexpr bool operator==(const Vec3&) const = default;
};

constexpr Vec3 operator*(float s, Vec3 v) { return v * s; }
constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
constexpr Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float length(Vec3 v) { return std::sqrt(dot(v, v)); }
inline Vec3 normalize(Vec3 v)
{
    const float len = length(v);
    return len > 0 ? v / len : Vec3{};
}
constexpr Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
inline bool isFinite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Component `a` of a vector: 0 is x, 1 is y, 2 is z.
constexpr float axisOf(Vec3 v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
constexpr void setAxis(Vec3& v, int a, float value) { (a == 0 ? v.x : a == 1 ? v.y : v.z) = value; }

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;

    constexpr Vec4 operator+(Vec4 o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    constexpr Vec4 operator-(Vec4 o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    constexpr Vec4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    constexpr Vec3 xyz() const { return {x, y, z}; }
};

constexpr Vec4 lerp(Vec4 a, Vec4 b, float t) { return a + (b - a) * t; }

// A quaternion (x, y, z, w) scaled to unit length; no rotation when it has none to scale.
inline Vec4 normalizedQuaternion(Vec4 q)
{
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(len > 1e-8f) || !std::isfinite(len))
        return {0, 0, 0, 1};
    return q * (1.0f / len);
}

// Column-major 4x4 matrix, m[column][row], acting on column vectors (as glTF stores them).
struct Mat4 {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static constexpr Mat4 identity() { return {}; }

    static constexpr Mat4 translation(Vec3 t)
    {
        Mat4 r;
        r.m[3][0] = t.x;
        r.m[3][1] = t.y;
        r.m[3][2] = t.z;
        return r;
    }

    static constexpr Mat4 scale(Vec3 s)
    {
        Mat4 r;
        r.m[0][0] = s.x;
        r.m[1][1] = s.y;
        r.m[2][2] = s.z;
        return r;
    }

    // Rotation about +Y by `radians`, counter-clockwise seen from above (+Y looking down).
    static Mat4 rotationY(float radians)
    {
        Mat4 r;
        const float c = std::cos(radians), s = std::sin(radians);
        r.m[0][0] = c;
        r.m[0][2] = -s;
        r.m[2][0] = s;
        r.m[2][2] = c;
        return r;
    }

    // Rotation from a unit quaternion (x, y, z, w), as glTF stores rotations.
    static Mat4 rotation(Vec4 q)
    {
        Mat4 r;
        const float x = q.x, y = q.y, z = q.z, w = q.w;
        r.m[0][0] = 1 - 2 * (y * y + z * z);
        r.m[0][1] = 2 * (x * y + z * w);
        r.m[0][2] = 2 * (x * z - y * w);
        r.m[1][0] = 2 * (x * y - z * w);
        r.m[1][1] = 1 - 2 * (x * x + z * z);
        r.m[1][2] = 2 * (y * z + x * w);
        r.m[2][0] = 2 * (x * z + y * w);
        r.m[2][1] = 2 * (y * z - x * w);
        r.m[2][2] = 1 - 2 * (x * x + y * y);
        return r;
    }

    constexpr Mat4 operator*(const Mat4& o) const
    {
        Mat4 r;
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row) {
                float sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += m[k][row] * o.m[c][k];
                r.m[c][row] = sum;
            }
        return r;
    }

    constexpr Vec4 operator*(Vec4 v) const
    {
        return {m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z + m[3][0] * v.w,
                m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z + m[3][1] * v.w,
                m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z + m[3][2] * v.w,
                m[0][3] * v.x + m[1][3] * v.y + m[2][3] * v.z + m[3][3] * v.w};
    }

    constexpr Vec3 transformPoint(Vec3 p) const { return (*this * Vec4{p.x, p.y, p.z, 1}).xyz(); }
    constexpr Vec3 transformDirection(Vec3 d) const { return (*this * Vec4{d.x, d.y, d.z, 0}).xyz(); }
};

// std::floor without the library call it is on baseline x86-64 (texture noise and the span
// loops call it millions of times). Values out of reach of int, and NaN, give 0.
inline float floorFast(float v)
{
    if (!(v > -2e9f && v < 2e9f))
        return 0;
    const float t = float(int(v));
    return t > v ? t - 1 : t;
}

// An angle in degrees brought into [0, 360); what is not a finite number gives 0.
inline float wrapDegrees(double degrees)
{
    double r = std::fmod(degrees, 360.0);
    if (r < 0)
        r += 360.0;
    const float f = float(r);
    // 359.99999999 rounds up to 360.0f; the angle must stay below 360.
    return f >= 360.0f || !std::isfinite(f) ? 0.0f : f;
}

constexpr float radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }
constexpr float degrees(float radians) { return radians * 180.0f / std::numbers::pi_v<float>; }

// The direction a viewer with yaw `degrees` looks along on the floor: 0 looks along +X,
// 90 along -Z, counter-clockwise seen from above.
inline Vec3 forwardFromYaw(float yawDegrees)
{
    const float a = radians(yawDegrees);
    return {std::cos(a), 0, -std::sin(a)};
}

// An axis-aligned box, the shape every solid of the scene is made of.
struct Aabb {
    Vec3 min, max;

    constexpr bool contains(Vec3 p) const
    {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
};

} // namespace lumvex
