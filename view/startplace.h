// Where a copy starts, so that two copies started at the same moment see each other: there are
// several start places, and a copy that has not moved yet and finds its partner within reach of
// its own place moves to another one. Which of two such copies moves is decided by what both
// can order the same way (their ports, their addresses); where those are equal, each redraws at
// random, and the two part within a few rounds.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>

struct StartPlace {
    float x = 0;
    float z = 0;
    float yaw = 0; // degrees, the way the viewer looks from there
};

// What one copy knows when a partner's pose arrives.
struct StartPlaceView {
    bool fresh = false;   // the viewer has not moved since it was put on `place`
    int place = 0;        // the start place the viewer stands on
    float partnerX = 0;   // where the partner stands
    float partnerZ = 0;
    // Both copies order themselves by the same facts, seen from either side: this copy's listen
    // port against the port it sends to (the partner's listen port), then this copy's address as
    // the partner sees it against the partner's, where both are known. Empty texts: unknown.
    std::uint16_t ownPort = 0;
    std::uint16_t partnerPort = 0;
    std::string ownAddress;
    std::string partnerAddress;
};

// Closer than this (in world units, on the ground) the two stand in one spot.
inline constexpr float StartPlaceReach = 40.0f;

// -1: this copy gives way and moves, +1: it stays, 0: nothing tells them apart.
int StartPlaceOrder(const StartPlaceView& view);

// The place to move to, or empty to stay. A copy that gives way takes the first place after its
// own that is out of the partner's reach; with nothing to order by, a copy draws one of the
// places out of reach with `draw`.
std::optional<int> ChooseStartPlace(const StartPlaceView& view, std::span<const StartPlace> places, std::mt19937& draw);
