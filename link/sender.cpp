/*
 * Builds outgoing state messages and decides which of them carry the whole text. ComposeOutgoing
 * asks TextRepair, builds the message and falls back to the placeholder on a tick when the text
 * does not fit. TextRepair remembers earlier calls, and each tick can use up a repeat, so call
 * ComposeOutgoing once per message.
 */
#include "sender.h"

#include <statemessage.h>
#include <wirenumbers.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

float singleAt(std::span<const unsigned char, PoseRecordSize> record, std::size_t offset)
{
    // The record is little-endian, as the view writes it.
    std::uint32_t bits = 0;
    // Shifting makes the result independent of the host's byte order: bytes 00 00 80 3F give
    // 0x3F800000, which is 1.0.
    for (std::size_t i = 0; i < 4; ++i)
        bits |= std::uint32_t(record[offset + i]) << (8 * i);
    return std::bit_cast<float>(bits);
}

void keepIfFinite(float read, float& value)
{
    if (std::isfinite(read))
        value = read;
}

} // namespace

void TakePoseValues(std::span<const unsigned char, PoseRecordSize> record, LocalPoseValues& values)
{
    keepIfFinite(singleAt(record, 0), values.x);
    keepIfFinite(singleAt(record, 4), values.y);
    keepIfFinite(singleAt(record, 8), values.z);
    if (const std::optional<std::int32_t> angle = RoundToInt32(double(singleAt(record, 20)) - 90.0))
        values.angle = *angle;
}

std::string BuildOutgoingMessage(std::string_view wireText, std::int64_t caret, const LocalPoseValues& pose)
{
    // Clamped while still 64 bits wide, since a bare cast would turn 4294967296 into 0.
    const auto clamped = std::int32_t(std::clamp<std::int64_t>(caret, 0, std::numeric_limits<std::int32_t>::max()));
    return BuildStateMessage(wireText, clamped, pose.x, pose.y, pose.z, pose.angle);
}

void TextRepair::textChanged(std::int64_t caret, LinkClockMs now)
{
    lastCaret_ = caret;
    ticksLeft_ = RepairTicks;
    lastWholeText_ = now;
}

void TextRepair::resync()
{
    resyncDue_ = true;
}

bool TextRepair::tickCarriesText(std::int64_t caret, LinkClockMs now)
{
    // A moved caret restarts the count, and this tick is already the first of the three.
    if (caret != lastCaret_) {
        lastCaret_ = caret;
        ticksLeft_ = RepairTicks;
    }
    // Measured from the last whole text, whatever caused it, so edits and repeats put the periodic
    // one off.
    const bool periodic = now - lastWholeText_ >= ResyncPeriod;
    const bool carries = ticksLeft_ > 0 || resyncDue_ || periodic;
    if (ticksLeft_ > 0)
        --ticksLeft_;
    resyncDue_ = false;
    if (carries)
        lastWholeText_ = now;
    return carries;
}

OutgoingMessage ComposeOutgoing(TextRepair& repair, std::string_view wireText, std::int64_t caret,
                                const LocalPoseValues& pose, bool textChanged, LinkClockMs now, std::size_t maxSize)
{
    OutgoingMessage out;
    if (textChanged)
        repair.textChanged(caret, now);
    // An edit skips the tick call and so uses up no repeat: the three ticks after it still carry
    // the text.
    out.wantedText = textChanged || repair.tickCarriesText(caret, now);
    if (out.wantedText) {
        out.bytes = BuildOutgoingMessage(wireText, caret, pose);
        // Recorded before the limit is tested, so the size is still known once the bytes are
        // cleared.
        out.wholeTextSize = out.bytes.size();
        if (out.bytes.size() <= maxSize)
            return out;
        out.tooLong = true;
        out.bytes.clear();
        if (textChanged)
            return out;
    }
    out.bytes = BuildOutgoingMessage(StateMessageNoText, caret, pose);
    return out;
}
