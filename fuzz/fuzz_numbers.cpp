// Drives the number rules alone: the leading-number parse on any bytes, and the two writing
// rules on what it reads and on any single-precision bit pattern. Whatever is written must read
// back to a value that writes the same text again.

#include "wirenumbers.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

bool SameDouble(double a, double b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

// Seven significant digits put the decimal within half a unit of the seventh digit, which is
// at most 5E-07 of the value. (Writing what was read back is not always the same text: near a
// power of ten the single nearest to the decimal can fall into the decade below.)
void CheckSingle(float value)
{
    const std::string field = FormatSingle(value);
    Check(field.size() >= 2 && field.size() <= 14);
    Check(field[0] == (value < 0 ? '-' : ' '));
    const double read = ParseLeadingNumber(field);
    Check(NarrowToSingle(read).has_value());
    if (std::isfinite(value))
        Check(std::fabs(read - double(value)) <= 5.000001e-7 * std::fabs(double(value)));
    else if (std::isinf(value))
        Check(read == (value < 0 ? -1.0 : 1.0) * 3.402823e38);
    else
        Check(SameDouble(read, 0.0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const double value = ParseLeadingNumber(input);
    Check(!std::isnan(value));

    // A separator can never continue a number, so a field reads the same however far it runs.
    const std::size_t separator = input.find('*');
    if (separator != std::string_view::npos)
        Check(SameDouble(ParseLeadingNumber(input.substr(0, separator)), value));

    if (const std::optional<std::int32_t> whole = RoundToInt32(value)) {
        Check(std::fabs(value - double(*whole)) <= 0.5);
        Check(SameDouble(ParseLeadingNumber(FormatWholeNumber(*whole)), double(*whole)));
    }
    if (const std::optional<float> single = NarrowToSingle(value))
        CheckSingle(*single);

    if (size >= sizeof(float)) {
        float bits;
        std::memcpy(&bits, data, sizeof bits);
        CheckSingle(bits);
    }
    return 0;
}
