/*
 * Turns datagrams into the partner's pose and at most one text to show. Every readable message
 * updates the pose in turn, but only the last one decides the text. The buffer carries an
 * unfinished message over to the next call, so the caller must pass the same one each time.
 */
#include "receiver.h"

#include "sender.h"

#include <statemessage.h>
#include <wirenumbers.h>

#include <cmath>
#include <limits>

namespace {

std::int64_t caretOf(double field)
{
    if (const std::optional<std::int32_t> caret = RoundToInt32(field))
        return *caret < 0 ? 0 : *caret;
    return field > 0 ? std::numeric_limits<std::int32_t>::max() : 0; // NaN fails the test too
}

void takePose(const StateMessage& message, PartnerPose& pose)
{
    const auto& n = message.numbers;
    if (NarrowToSingle(n[0]))
        pose.x = n[0];
    if (NarrowToSingle(n[1]))
        pose.y = n[1];
    if (const std::optional<float> z = NarrowToSingle(n[2]); z && std::isfinite(*z))
        pose.z = *z;
    if (const std::optional<std::int32_t> angle = RoundToInt32(n[3]))
        pose.angle = *angle;
}

} // namespace

void KeepWithinReceiveBound(std::string& buffer)
{
    if (buffer.size() <= ReceiveBufferBound)
        return;
    // Text before the latest start mark is given up, and the erase brings that mark to the front,
    // where cutting begins.
    const std::size_t start = buffer.rfind(StateMessageStartMark);
    if (start == std::string::npos || buffer.size() - start > ReceiveBufferBound)
        buffer.clear();
    else
        buffer.erase(0, start);
}

Arrival TakeDatagram(std::string& buffer, std::string_view datagram, PartnerPose& pose)
{
    Arrival arrival;
    std::optional<StateMessage> last;
    ReceiveDatagram(buffer, datagram, [&](StateMessage&& message) {
        // Returning here leaves `last` alone, so a readable message before this one still decides
        // the text.
        if (!message.readable) {
            ++arrival.unreadable;
            return;
        }
        takePose(message, pose);
        ++arrival.messages;
        last = std::move(message);
    });
    if (last && last->text != StateMessageNoText)
        arrival.shown = IncomingText{std::move(last->text), caretOf(last->caret)};
    return arrival;
}
