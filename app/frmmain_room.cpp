// The partner in the room: the avatar glides at the partner's rhythm, a fresh copy that finds
// the partner on its own start spot moves to another, and the partner's words stand over the
// avatar in the view.
#include "frmmain.h"
#include "linkstatus.h"

#include <datagramsocket.h>
#include <lumvex/lumvex.h>
#include <lumvex/poserecord.h>
#include <startplace.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The glide time while the partner's rhythm is not known yet: five poses a second.
constexpr double UnknownRhythmSeconds = 0.2;

// The viewer has not moved since it was put on `place`.
bool standsOn(const lumvex::PoseRecord& pose, const StartPlace& place)
{
    constexpr float Slack = 0.01f;
    return std::abs(pose.x - place.x) < Slack && std::abs(pose.z - place.z) < Slack
        && std::abs(pose.angle - place.yaw) < Slack;
}

} // namespace

void frmMain::partnerPoseArrived()
{
    // The first pose is where the partner is: the avatar appears there instead of walking in
    // from where it was loaded (and onto a viewer who stands there).
    const std::optional<LinkClockMs> tick = link_->presence.rhythm().tickInterval();
    const double glide = !room_.poseSeen ? 0.0 : tick ? double(*tick) / 1000.0 : UnknownRhythmSeconds;
    room_.poseSeen = true;
    if (glide != room_.glideSeconds) {
        room_.glideSeconds = glide;
        Lumvex->SetActorGlideTime(state.PartnerActor, glide);
    }

    if (link_->partnerIsSelf)
        return;
    const std::vector<Lumvex::StartSpot> spots = Lumvex->StartSpots();
    if (room_.startPlace < 0 || std::size_t(room_.startPlace) >= spots.size())
        return;
    const Lumvex::StartSpot& own = spots[std::size_t(room_.startPlace)];
    lumvex::PoseRecord pose;
    std::memcpy(&pose, reinterpret_cast<const void*>(Lumvex->GetPoseAddress()), sizeof pose);
    // A viewer who has walked away from its start spot stays where it is, whoever arrives: the
    // spots are only worked through while it still stands on its own.
    if (!standsOn(pose, {own.x, own.z, own.yaw}))
        return;
    std::vector<StartPlace> places;
    places.reserve(spots.size());
    for (const Lumvex::StartSpot& spot : spots)
        places.push_back({spot.x, spot.z, spot.yaw});
    StartPlaceView view;
    view.fresh = true;
    view.place = room_.startPlace;
    view.partnerX = float(state.PartnerX);
    view.partnerZ = float(state.PartnerZ);
    // Both copies see the same two ports, each from its own side. Addresses are left out: how
    // one copy sees the other's may not be how that one sees itself (a home router between
    // them), and two copies that ordered themselves differently could move in step for ever.
    view.ownPort = Winsock1->localPort();
    view.partnerPort = link_->partnerPort;
    const std::optional<int> next = ChooseStartPlace(view, places, room_.draw);
    if (!next)
        return;
    room_.startPlace = *next;
    const StartPlace& place = places[std::size_t(*next)];
    Lumvex->PlaceViewer(place.x, place.z, place.yaw);
}

void frmMain::showPartnerWords(const QString& text, qsizetype caret)
{
    Lumvex->SetActorWords(state.PartnerActor, text, caret);
}
