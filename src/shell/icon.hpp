#pragma once

#include <string_view>

namespace tessolin::shell {

inline constexpr int ICON_SIZE = 32;

// The window's built-in icon: a 32 × 32 RGBA PNG rendered at build time
// from the same drawing as the icons the packages install.
[[nodiscard]] std::string_view window_icon_png();

}  // namespace tessolin::shell
