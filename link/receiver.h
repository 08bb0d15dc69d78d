// The receiving side of the link: datagrams from the partner go into the receive buffer, every
// complete message is cut off its front, and the last one decides what the incoming box shows.
//
// What the receiver does with what a partner's copy would never send:
// - A message that can be cut but not read (the codec marks it so) is dropped with all the
//   characters it used up; it changes neither the pose nor the incoming box.
// - Coordinates 1 to 3 that are not finite or lie beyond single precision keep the partner's
//   previous value of that coordinate; an angle that does not round into 32 bits keeps the
//   previous angle. The rest of the message takes effect, so the avatar still follows.
// - A caret below 0 puts the caret at the start of the text; one beyond the text or beyond 32
//   bits puts it at the end.
// - The receive buffer never ends an arrival holding more than ReceiveBufferBound bytes: text
//   that can never become a message is dropped, and a longer rest keeps only its part from the
//   latest start mark on, or nothing when even that part is longer than the bound.
#pragma once

#include <partnerpose.h>
#include <statemessage.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

inline constexpr std::size_t ReceiveBufferBound = std::size_t(1) << 20;

// Drops what can never become a message once `buffer` holds more than ReceiveBufferBound
// bytes: the rest keeps its part from the latest start mark on, or nothing when even that part
// is longer than the bound.
void KeepWithinReceiveBound(std::string& buffer);

// The receive loop that every reader of the link shares (the window, the command-line peer,
// the tests and the benchmarks): appends one datagram to `buffer`, cuts every complete message
// off its front in turn and hands each one to `take(StateMessage&&)`, readable or not; then
// drops what the messages used up, in one go (erasing per message would be quadratic), and
// keeps what waits within the bound. An empty datagram changes nothing.
template <class Take>
void ReceiveDatagram(std::string& buffer, std::string_view datagram, Take&& take)
{
    if (datagram.empty())
        return;
    // What waits in the buffer is a message whose end mark has not come; without an end mark
    // the datagram cannot complete it, and cutting would only search the whole wait again.
    const bool waiting = !buffer.empty();
    buffer.append(datagram);
    if (waiting && datagram.find(StateMessageEndMark) == std::string_view::npos) {
        KeepWithinReceiveBound(buffer);
        return;
    }
    std::size_t offset = 0;
    while (offset < buffer.size()) {
        std::optional<StateMessage> message = CutStateMessage(std::string_view(buffer).substr(offset));
        if (!message || message->usedUp == 0) // incomplete; a cut that uses nothing would spin
            break;
        offset += std::min(message->usedUp, buffer.size() - offset);
        take(std::move(*message));
    }
    buffer.erase(0, offset);
    KeepWithinReceiveBound(buffer);
}

// The text and caret the incoming box is to show, as they came (wire bytes, CR LF).
struct IncomingText {
    std::string text;
    std::int64_t caret = 0; // wire characters before the caret, 0 or more; may lie beyond the text
};

struct Arrival {
    int messages = 0;                  // messages cut and taken in; each stored its pose
    int unreadable = 0;                // messages cut and dropped unread
    std::optional<IncomingText> shown; // set when the last message taken in carries text
};

// Appends one datagram from the partner to `buffer` and takes in every complete message in
// turn, storing each one's pose in `pose`. An empty datagram changes nothing.
Arrival TakeDatagram(std::string& buffer, std::string_view datagram, PartnerPose& pose);
