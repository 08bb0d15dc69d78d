/*
 * Narrows doubles to smaller types, returning an empty optional for NaN or a value out of range.
 */
#include "numbers.h"

#include <cmath>
#include <limits>

std::optional<std::int32_t> RoundToInt32(double value)
{
    if (!(value >= -2147483648.5 && value <= 2147483647.5))
        return std::nullopt;
    const double rounded = std::nearbyint(value);
    // 2147483647.5 passes the first check, but a tie to even makes it 2147483648.
    if (rounded < -2147483648.0 || rounded > 2147483647.0)
        return std::nullopt;
    return std::int32_t(rounded);
}

std::optional<float> NarrowToSingle(double value)
{
    if (std::isnan(value) || std::fabs(value) > double(std::numeric_limits<float>::max()))
        return std::nullopt;
    return float(value);
}
