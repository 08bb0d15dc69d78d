#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rounds to nearest, ties to even; empty for NaN and values outside the signed 32-bit range.
std::optional<std::int32_t> RoundToInt32(double value);

// Rounds to the nearest single-precision value; empty for NaN and values beyond its range.
std::optional<float> NarrowToSingle(double value);
