// The main window's own fields. Zeroed when the window is created; owned by the window alone.
#pragma once

#include <string>

#include <array>
#include <cstdint>

struct WindowState {
    bool PartnerPosePending = false;  // a partner pose is stored below and not yet applied
    std::int32_t PartnerActor = 0;    // the avatar's handle from AddActor, set once at load
    double PartnerX = 0;              // partner pose, coordinate 1 as parsed
    double PartnerY = 0;              // coordinate 2 as parsed
    float PartnerZ = 0;               // coordinate 3, narrowed to single precision
    std::int32_t PartnerAngle = 0;    // whole degrees as received
    std::array<unsigned char, 60> LocalPose{}; // copy of the view's pose record, taken before a send
    float LocalX = 0;                 // bytes 0-3 of LocalPose
    float LocalY = 0;                 // bytes 4-7
    float LocalZ = 0;                 // bytes 8-11
    std::int32_t LocalAngle = 0;      // the angle at bytes 20-23, minus 90, whole degrees
    std::uintptr_t LocalPoseAddress = 0; // where the view keeps its live pose record
    std::string ReceiveBuffer;        // received bytes not yet cut into messages
};
