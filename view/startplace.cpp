/*
 * Decides from one snapshot of both copies whether this one changes its start place.
 * ChooseStartPlace rules out the cases that need no move, gathers the places out of the partner's
 * reach, and then lets StartPlaceOrder settle who yields. Nothing is kept between calls but the
 * caller's generator, which advances only on a tie.
 */
#include "startplace.h"

#include <vector>

namespace {

bool withinReach(float ax, float az, float bx, float bz)
{
    const float dx = ax - bx;
    const float dz = az - bz;
    return dx * dx + dz * dz < StartPlaceReach * StartPlaceReach;
}

} // namespace

int StartPlaceOrder(const StartPlaceView& view)
{
    // The two sides see the ports swapped and so get opposite signs: 5000 against 5001 gives +1
    // here and -1 there.
    if (view.ownPort != view.partnerPort)
        return view.ownPort < view.partnerPort ? +1 : -1;
    if (!view.ownAddress.empty() && !view.partnerAddress.empty() && view.ownAddress != view.partnerAddress)
        return view.ownAddress < view.partnerAddress ? +1 : -1;
    return 0;
}

std::optional<int> ChooseStartPlace(const StartPlaceView& view, std::span<const StartPlace> places, std::mt19937& draw)
{
    const int count = int(places.size());
    // An empty list ends here too, since place 0 is not below a count of 0.
    if (!view.fresh || view.place < 0 || view.place >= count)
        return std::nullopt;
    const StartPlace& own = places[std::size_t(view.place)];
    if (!withinReach(own.x, own.z, view.partnerX, view.partnerZ))
        return std::nullopt;
    std::vector<int> free;
    // Starting at 1 skips the copy's own place, and the remainder wraps round: from place 2 of 4
    // the candidates are 3, 0, 1.
    for (int i = 1; i < count; ++i) {
        const int candidate = (view.place + i) % count;
        const StartPlace& place = places[std::size_t(candidate)];
        if (!withinReach(place.x, place.z, view.partnerX, view.partnerZ))
            free.push_back(candidate);
    }
    if (free.empty())
        return std::nullopt;
    switch (StartPlaceOrder(view)) {
    case +1:
        return std::nullopt;
    case -1:
        return free.front();
    default:
        // Staying is one of the choices, so that of two copies that drew alike one may stay.
        const int pick = int(draw() % std::uint32_t(free.size() + 1));
        // With three free places the draw gives 0 to 3, and 3 means stay.
        if (pick == int(free.size()))
            return std::nullopt;
        return free[std::size_t(pick)];
    }
}
