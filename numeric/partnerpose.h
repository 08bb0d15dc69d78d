// The partner's pose on its way from the receiver to the avatar: the two coordinates in double
// precision as they were read, the height narrowed to single precision, the angle in whole
// degrees. The receiver fills it and the frame hook places the avatar from it.
#pragma once

#include <cstdint>

struct PartnerPose {
    double x = 0;
    double y = 0;
    float z = 0;
    std::int32_t angle = 0;
};
