// The sending side of the link: what one state message carries, taken from the view's pose
// record and the outgoing box, and when a tick carries the whole text again.
#pragma once

#include <statemessage.h>
#include <presence.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t PoseRecordSize = 60;

// The local viewer's pose as a message carries it.
struct LocalPoseValues {
    float x = 0;
    float y = 0;
    float z = 0;
    std::int32_t angle = 0; // the record's angle minus 90, whole degrees, ties to even
};

// Takes the coordinates (bytes 0-11) and the angle (bytes 20-23) out of a copy of the pose
// record into `values`. A coordinate that is not a finite number, and an angle that is not one
// or whose difference from 90 does not round into 32 bits, keep the value `values` held: the
// partner then sees the last pose that could be sent rather than a number it cannot read.
void TakePoseValues(std::span<const unsigned char, PoseRecordSize> record, LocalPoseValues& values);

// One state message as wire bytes. `caret` counts wire characters; it is clamped to the
// 32-bit range the message builder takes (the field keeps its last five digits anyway).
std::string BuildOutgoingMessage(std::string_view wireText, std::int64_t caret, const LocalPoseValues& pose);

// Decides which ticks carry the whole text. A datagram can be lost on the way, and a tick's
// placeholder would leave the partner with the old text until the next edit; so for the next
// RepairTicks ticks after the text or the caret changed, a tick carries the whole text. A
// caret moved without an edit is noticed at the next tick. A partner who joins or comes back
// has missed the text: after resync() the next tick carries it, and so does one tick in every
// ResyncPeriod, so that whatever was lost is mended within that bound.
class TextRepair {
public:
    static constexpr int RepairTicks = 3;
    static constexpr LinkClockMs ResyncPeriod = 5000;

    // The text changed; its message (sent now) carries the text and this caret.
    void textChanged(std::int64_t caret, LinkClockMs now);
    // The next tick carries the whole text (after Connect, or when the partner comes back).
    void resync();
    // A tick with the caret where it stands now: true when this tick carries the whole text.
    bool tickCarriesText(std::int64_t caret, LinkClockMs now);

private:
    std::int64_t lastCaret_ = 0;
    int ticksLeft_ = 0;
    bool resyncDue_ = true;
    LinkClockMs lastWholeText_ = 0;
};

// One message out, as the repair rule decides it: for a change of the text the whole text, for
// a tick the whole text or the placeholder. A whole text whose message would be longer than
// `maxSize` goes with a change not at all, and a tick then carries the placeholder, so that the
// pose still goes out.
struct OutgoingMessage {
    std::string bytes;               // the message; empty when nothing goes out
    bool wantedText = false;         // the repair rule asked for the whole text
    std::size_t wholeTextSize = 0;   // then: the size of the message with the whole text
    bool tooLong = false;            // ... which was over the limit, so the text did not go
};
OutgoingMessage ComposeOutgoing(TextRepair& repair, std::string_view wireText, std::int64_t caret,
                                const LocalPoseValues& pose, bool textChanged, LinkClockMs now, std::size_t maxSize);
