// Feeds the receive loop (TakeDatagram) and the codec under it. The input arrives twice, whole
// and in small datagrams, so that messages also come in pieces. The receive loop must end every
// arrival with a buffer that holds a start mark or nothing, and a pose a window can use. Beside
// it every message CutStateMessage can read is rebuilt (marks in its text replaced, its values
// narrowed as the receiver narrows them) and must cut back to the same text, caret and angle
// and to coordinates within their seven significant digits.

#include "statemessage.h"
#include "wirenumbers.h"
#include "receiver.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

std::string WithoutMarks(std::string text)
{
    for (char& c : text) {
        if (c == StateMessageStartMark || c == StateMessageTextEndMark || c == StateMessageEndMark)
            c = '?';
    }
    return text;
}

void CheckRebuilds(const StateMessage& message)
{
    const std::optional<std::int32_t> caret = RoundToInt32(message.caret);
    const std::optional<std::int32_t> angle = RoundToInt32(message.numbers[3]);
    const std::optional<float> x = NarrowToSingle(message.numbers[0]);
    const std::optional<float> y = NarrowToSingle(message.numbers[1]);
    const std::optional<float> z = NarrowToSingle(message.numbers[2]);
    if (!caret || !angle || !x || !y || !z)
        return;

    const std::string text = WithoutMarks(message.text);
    const std::string rebuilt = BuildStateMessage(text, *caret, *x, *y, *z, *angle);
    const std::optional<StateMessage> again = CutStateMessage(rebuilt);
    Check(again && again->readable && again->usedUp == rebuilt.size());
    Check(again->text == text);
    Check(again->caret == double(*caret < 0 ? 0 : *caret % 100000));
    Check(again->numbers[3] == double(*angle));
    const float sent[3] = {*x, *y, *z};
    for (std::size_t field = 0; field < 3; ++field) {
        const double read = again->numbers[field];
        Check(read == ParseLeadingNumber(FormatSingle(sent[field])));
        Check(std::fabs(read - double(sent[field])) <= 5.000001e-7 * std::fabs(double(sent[field])));
    }
}

// Every message that can be cut from the front of `input` in turn.
void CheckEveryMessage(std::string_view input)
{
    while (!input.empty()) {
        const std::optional<StateMessage> message = CutStateMessage(input);
        if (!message)
            break;
        Check(message->usedUp >= 1 && message->usedUp <= input.size());
        if (message->readable)
            CheckRebuilds(*message);
        else
            Check(message->text.empty());
        input.remove_prefix(message->usedUp);
    }
}

void Receive(std::string& buffer, PartnerPose& pose, std::string_view datagram)
{
    const Arrival arrival = TakeDatagram(buffer, datagram, pose);
    Check(arrival.messages >= 0 && arrival.unreadable >= 0);
    Check(!arrival.shown || arrival.messages > 0);
    Check(!arrival.shown || arrival.shown->caret >= 0);
    // What waits is a message whose end has not come; text without a start mark never waits.
    Check(buffer.empty() || buffer.find(StateMessageStartMark) != std::string::npos);
    Check(buffer.size() <= ReceiveBufferBound);
    Check(std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.z));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckEveryMessage(input);

    std::string whole;
    PartnerPose wholePose;
    Receive(whole, wholePose, input);

    std::string pieces;
    PartnerPose piecesPose;
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
    for (std::size_t at = 0; at < size; at += piece)
        Receive(pieces, piecesPose, input.substr(at, piece));
    return 0;
}
