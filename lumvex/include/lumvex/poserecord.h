// The live record of the local viewer's pose that Lumvex::GetPoseAddress hands out.
// 60 bytes, little-endian, updated on every FrameStep. Callers copy it with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumvex {

struct PoseRecord {
    float x = 0;           // bytes  0-3:  feet position, world units (Y is up, the floor is y = 0)
    float y = 0;           // bytes  4-7
    float z = 0;           // bytes  8-11
    float pitch = 0;       // bytes 12-15: look up (+) or down (-), degrees
    float eyeHeight = 0;   // bytes 16-19: eyes above the feet, units (bobbing not included)
    float angle = 0;       // bytes 20-23: yaw in degrees, [0, 360); 0 looks along +X, 90 along -Z
    float velocityX = 0;   // bytes 24-27: units per second
    float velocityY = 0;   // bytes 28-31
    float velocityZ = 0;   // bytes 32-35
    float onGround = 0;    // bytes 36-39: 1 while standing on something, else 0
    float bobPhase = 0;    // bytes 40-43: radians of the walking sway
    std::uint32_t frame = 0; // bytes 44-47: frames stepped since Initialize
    float time = 0;        // bytes 48-51: seconds stepped since Initialize
    std::uint32_t reserved[2] = {0, 0}; // bytes 52-59: always zero
};

static_assert(sizeof(PoseRecord) == 60, "the pose record is 60 bytes");
static_assert(offsetof(PoseRecord, angle) == 20, "the angle sits at byte 20");

} // namespace lumvex
