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

void keepWithinBound(std::string& buffer)
{
    if (buffer.size() <= ReceiveBufferBound)
        return;
    const std::size_t start = buffer.rfind(StateMessageStartMark);
    if (start == std::string::npos || buffer.size() - start > ReceiveBufferBound)
        buffer.clear();
    else
        buffer.erase(0, start);
}

} // namespace

Arrival TakeDatagram(std::string& buffer, std::string_view datagram, PartnerPose& pose)
{
    Arrival arrival;
    if (datagram.empty())
        return arrival;
    // What waits in the buffer is a message whose end mark has not come; without an end mark
    // the datagram cannot complete it, and cutting would only search the whole wait again.
    const bool waiting = !buffer.empty();
    buffer.append(datagram);
    if (waiting && datagram.find(StateMessageEndMark) == std::string_view::npos) {
        keepWithinBound(buffer);
        return arrival;
    }

    std::size_t offset = 0; // removed once at the end: erasing per message would be quadratic
    std::optional<StateMessage> last;
    while (offset < buffer.size()) {
        std::optional<StateMessage> message = CutStateMessage(std::string_view(buffer).substr(offset));
        if (!message)
            break;
        if (message->usedUp == 0) // cannot happen with a working codec; never spin on it
            break;
        offset += std::min(message->usedUp, buffer.size() - offset);
        if (!message->readable) {
            ++arrival.unreadable;
            continue;
        }
        takePose(*message, pose);
        ++arrival.messages;
        last = std::move(message);
    }
    buffer.erase(0, offset);
    keepWithinBound(buffer);

    if (last && last->text != StateMessageNoText)
        arrival.shown = IncomingText{std::move(last->text), caretOf(last->caret)};
    return arrival;
}
