// The rules of the link's settings that need no window: the auto-update interval from its box.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr std::int32_t MaxTimerInterval = 65535; // the timer's range is 0 to this, in ms
inline constexpr std::int32_t InitialTimerInterval = 250; // until the interval box is first edited

// The interval a parsed number gives: rounded to whole milliseconds (ties to even) and clamped
// into 0 to MaxTimerInterval, so a negative number gives 0 (no ticks) and a huge one the
// longest interval.
std::int32_t TimerIntervalFromNumber(double number);

// The interval the box's text gives: the number at its start (none reads as 0), as above.
std::int32_t TimerIntervalFromText(std::string_view text);
