/*
 * Turns text or a number into a timer interval, the text by way of the number.
 */
#include "timerinterval.h"

#include <wirenumbers.h>

#include <algorithm>
#include <optional>

std::int32_t TimerIntervalFromNumber(double number)
{
    if (const std::optional<std::int32_t> whole = RoundToInt32(number))
        return std::clamp(*whole, 0, MaxTimerInterval);
    // 1e12 ends up here and gives 65535, -1e12 gives 0.
    return number > 0 ? MaxTimerInterval : 0; // beyond 32 bits either way; NaN reads as none
}

std::int32_t TimerIntervalFromText(std::string_view text)
{
    return TimerIntervalFromNumber(ParseLeadingNumber(text));
}
