// The keys the viewer walks with, by the virtual-key codes that the key state is queried with
// (the numbers Windows gives these keys, so that a query reads the same on every system).
#pragma once

#include <cstdint>

inline constexpr std::int32_t VK_PRIOR = 0x21;
inline constexpr std::int32_t VK_NEXT = 0x22;
inline constexpr std::int32_t VK_LEFT = 0x25;
inline constexpr std::int32_t VK_UP = 0x26;
inline constexpr std::int32_t VK_RIGHT = 0x27;
inline constexpr std::int32_t VK_DOWN = 0x28;
inline constexpr std::int32_t VK_X = 0x58;
inline constexpr std::int32_t VK_NUMPAD1 = 0x61;
inline constexpr std::int32_t VK_NUMPAD3 = 0x63;
