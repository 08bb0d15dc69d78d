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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t ReceiveBufferBound = std::size_t(1) << 20;

// The partner's pose as the window keeps it for the frame hook.
struct PartnerPose {
    double x = 0;
    double y = 0;
    float z = 0;
    std::int32_t angle = 0;
};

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
