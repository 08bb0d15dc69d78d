#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct StateMessage {
    std::string text;                 // the text part, as it stood between the marks
    double caret = 0;
    std::array<double, 4> numbers{};  // coordinate 1, 2, 3 and the angle, in message order
    std::size_t usedUp = 0;           // characters at the front of the buffer that the message used up
};

std::string BuildStateMessage(std::string_view text, std::int32_t caret,
                              float coordinate1, float coordinate2, float coordinate3,
                              std::int32_t angle);
std::optional<StateMessage> CutStateMessage(std::string_view buffered);  // empty: incomplete
