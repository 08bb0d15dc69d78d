#include "wirenumbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

std::optional<std::int32_t> RoundToInt32(double value)
{
    // The comparison also turns NaN away; inside these bounds every double has an exact
    // fraction, so the tie test below is exact and no rounding mode comes into play.
    if (!(value >= -2147483648.5 && value <= 2147483647.5))
        return std::nullopt;
    double whole = std::floor(value);
    const double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    // 2147483647.5 goes to the even 2147483648, one past the range.
    if (whole < -2147483648.0 || whole > 2147483647.0)
        return std::nullopt;
    return static_cast<std::int32_t>(whole);
}

std::optional<float> NarrowToSingle(double value)
{
    // Half a unit in the last place above the largest single: from there on (a tie goes to
    // the even neighbour, which is infinity) the nearest single would be an infinity.
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double roundsToInfinity = largest + 0x1p103;
    if (std::isnan(value) || !(std::fabs(value) < roundsToInfinity))
        return std::nullopt;
    if (std::fabs(value) >= largest)
        return value < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

std::string FormatSingle(float value)
{
    if (std::isnan(value))
        return " 0";
    if (std::isinf(value))
        value = std::copysign(std::numeric_limits<float>::max(), value);

    std::string text(1, value < 0 ? '-' : ' ');  // -0 is zero and gets the blank
    // The longest result is "1.234567e-05" style, twelve characters; 32 leaves room.
    char digits[32];
    const std::to_chars_result written = std::to_chars(
        digits, digits + sizeof digits, std::fabs(value), std::chars_format::general, 7);
    for (char* c = digits; c != written.ptr; ++c) {
        if (*c == 'e')
            *c = 'E';
    }
    text.append(digits, written.ptr);
    return text;
}

std::string FormatWholeNumber(std::int32_t value)
{
    char digits[16];
    char* first = digits;
    if (value >= 0)
        *first++ = ' ';
    const std::to_chars_result written = std::to_chars(first, digits + sizeof digits, value);
    return std::string(digits, written.ptr);
}

namespace {

bool IsSkipped(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

double ParseLeadingNumber(std::string_view text)
{
    const std::size_t size = text.size();
    std::size_t at = 0;
    auto skipBlanks = [&] {
        while (at < size && IsSkipped(text[at]))
            ++at;
    };

    skipBlanks();
    bool negative = false;
    if (at < size && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    skipBlanks();

    // [first, last) is the number without its sign, as from_chars reads it once the blanks
    // inside it are taken out.
    const std::size_t first = at;
    std::size_t last = at;
    bool anyDigit = false;
    bool pointSeen = false;
    bool nonzeroSeen = false;
    // Where the first nonzero digit stands: the value lies near 10 to the power
    // digitsBeforePoint (or -zerosAfterPoint) plus the exponent. Only its sign matters, to
    // tell an overflow from an underflow when from_chars reports the value out of range.
    std::int64_t digitsBeforePoint = 0;
    std::int64_t zerosAfterPoint = 0;
    for (; at < size; ++at) {
        const char c = text[at];
        if (IsSkipped(c))
            continue;
        if (IsDigit(c)) {
            anyDigit = true;
            nonzeroSeen = nonzeroSeen || c != '0';
            if (nonzeroSeen && !pointSeen)
                ++digitsBeforePoint;
            else if (!nonzeroSeen && pointSeen)
                ++zerosAfterPoint;
        } else if (c == '.' && !pointSeen) {
            pointSeen = true;
        } else {
            break;
        }
        last = at + 1;
    }
    if (!anyDigit)
        return 0.0;

    std::int64_t exponent = 0;
    if (at < size && (text[at] == 'E' || text[at] == 'e')) {
        ++at;
        skipBlanks();
        bool exponentNegative = false;
        if (at < size && (text[at] == '+' || text[at] == '-')) {
            exponentNegative = text[at] == '-';
            ++at;
        }
        bool exponentDigit = false;
        // Saturates far beyond any exponent that keeps a double finite and nonzero, but
        // short of what the sum below could overflow.
        constexpr std::int64_t saturated = std::int64_t(1) << 50;
        std::size_t exponentLast = at;
        for (; at < size; ++at) {
            const char c = text[at];
            if (IsSkipped(c))
                continue;
            if (!IsDigit(c))
                break;
            exponentDigit = true;
            if (exponent < saturated)
                exponent = exponent * 10 + (c - '0');
            exponentLast = at + 1;
        }
        if (exponentDigit) {
            last = exponentLast;
            if (exponentNegative)
                exponent = -exponent;
        } else {
            exponent = 0;  // the "E" is not part of the number
        }
    }

    std::string gathered;
    std::string_view number = text.substr(first, last - first);
    if (std::any_of(number.begin(), number.end(), IsSkipped)) {
        gathered.reserve(number.size());
        for (const char c : number) {
            if (!IsSkipped(c))
                gathered += c;
        }
        number = gathered;
    }

    double magnitude = 0.0;
    const std::from_chars_result read = std::from_chars(
        number.data(), number.data() + number.size(), magnitude, std::chars_format::general);
    if (read.ec == std::errc::result_out_of_range) {
        const std::int64_t order = (digitsBeforePoint > 0 ? digitsBeforePoint : -zerosAfterPoint) + exponent;
        magnitude = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (read.ec != std::errc() || read.ptr != number.data() + number.size()) {
        magnitude = 0.0;  // not reached: `number` is digits, a point and an exponent
    }
    return negative ? -magnitude : magnitude;
}
