// Feeds CutStateMessage the way the receiver does: datagrams are appended to a bounded buffer
// that is cut until the rest is incomplete or empty. The input is received twice, whole and
// in small datagrams, so that messages also arrive in pieces. Every message that can be read
// is rebuilt (marks in its text replaced, its values narrowed as the receiver narrows them)
// and must cut back to the same text, caret and angle and to coordinates within their seven
// significant digits.

#include "StateMessage.h"
#include "numbers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Small, so that inputs of a few kilobytes reach the bound.
constexpr std::size_t BufferBound = 1024;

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

void Receive(std::string& buffer, std::string_view datagram)
{
    buffer += datagram;
    std::size_t offset = 0;
    while (offset < buffer.size()) {
        const std::optional<StateMessage> message = CutStateMessage(std::string_view(buffer).substr(offset));
        if (!message)
            break;
        Check(message->usedUp >= 1 && message->usedUp <= buffer.size() - offset);
        if (message->readable)
            CheckRebuilds(*message);
        else
            Check(message->text.empty());
        offset += message->usedUp;
    }
    buffer.erase(0, offset);
    // What waits is a message whose end has not come; text without a start mark never waits.
    Check(buffer.empty() || buffer.find(StateMessageStartMark) != std::string::npos);

    if (buffer.size() > BufferBound) {
        const std::size_t latestStart = buffer.rfind(StateMessageStartMark);
        buffer.erase(0, latestStart);
        if (buffer.size() > BufferBound)
            buffer.clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string whole;
    Receive(whole, input);

    std::string pieces;
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
    for (std::size_t at = 0; at < size; at += piece)
        Receive(pieces, input.substr(at, piece));
    return 0;
}
