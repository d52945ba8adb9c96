#pragma once

#include <array>
#include <cstdint>

namespace tessolin::shell {

inline constexpr int ICON_SIZE = 32;

// The window's built-in icon: 32 × 32 RGBA pixels, rows top to bottom.
using IconPixels = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;
[[nodiscard]] const IconPixels& window_icon();

}  // namespace tessolin::shell
