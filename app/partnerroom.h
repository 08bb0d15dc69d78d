// What the window keeps to place its viewer and the partner's avatar in the room.
#pragma once

#include <random>

struct PartnerRoom {
    int startPlace = 0;       // the start spot the viewer was last put on
    bool poseSeen = false;    // a partner's pose has arrived since the window was made
    double glideSeconds = -1; // the glide time last handed to the view; negative: none yet
    std::mt19937 draw{std::random_device{}()}; // redraws when nothing orders the two copies
};
