#include "shell/icon.hpp"

namespace tessolin::shell {
namespace {

// Drawn in code rather than stored as an image file: a rounded blue square
// with a white "T", computed once at compile time.
constexpr bool inside_rounded_square(int x, int y) {
  constexpr int radius = 6;
  constexpr int last = ICON_SIZE - 1;
  const int cx = x < radius ? radius : (x > last - radius ? last - radius : x);
  const int cy = y < radius ? radius : (y > last - radius ? last - radius : y);
  const int dx = x - cx;
  const int dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

constexpr bool on_letter(int x, int y) {
  const bool bar = y >= 7 && y <= 11 && x >= 7 && x <= 24;
  const bool stem = y >= 7 && y <= 25 && x >= 14 && x <= 17;
  return bar || stem;
}

constexpr IconPixels draw_icon() {
  IconPixels pixels{};
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      const int at = (y * ICON_SIZE + x) * 4;
      if (!inside_rounded_square(x, y)) continue;
      const bool letter = on_letter(x, y);
      pixels[at] = letter ? 255 : static_cast<std::uint8_t>(37 + y);
      pixels[at + 1] = letter ? 255 : static_cast<std::uint8_t>(99 + y * 2);
      pixels[at + 2] = letter ? 255 : 235;
      pixels[at + 3] = 255;
    }
  }
  return pixels;
}

constexpr IconPixels icon = draw_icon();

}  // namespace

const IconPixels& window_icon() { return icon; }

}  // namespace tessolin::shell
