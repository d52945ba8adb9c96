#include "shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace tessolin::shell {
namespace {

struct WindowPermissions {
  std::string_view label;
  std::span<const std::string_view> operations;
};

constexpr std::array<std::string_view, 31> main_window_operations{
    "invoke",
    "window.close",
    "window.title",
    "window.theme",
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.monitors",
    "window.cursor_position",
    "window.is_visible",
    "window.is_focused",
    "window.is_maximized",
    "window.is_minimized",
    "window.is_resizable",
    "window.is_decorated",
    "window.toggle_maximize",
    "webview.list",
    "webview.position",
    "webview.size",
    "app.name",
    "app.version",
    "app.identifier",
    "app.shell_version",
    "opener.open",
    "updater.check",
    "updater.download_and_install",
    "updater.events",
    "process.exit",
    "process.relaunch",
};

constexpr std::array<WindowPermissions, 1> table{{{"main", main_window_operations}}};

}  // namespace

bool is_permitted(std::string_view window_label, std::string_view operation) {
  const auto window = std::find_if(table.begin(), table.end(), [&](const WindowPermissions& row) {
    return row.label == window_label;
  });
  if (window == table.end()) return false;
  return std::find(window->operations.begin(), window->operations.end(), operation) !=
         window->operations.end();
}

std::expected<void, std::string> check_permission(std::string_view window_label,
                                                  std::string_view operation) {
  if (is_permitted(window_label, operation)) return {};
  return std::unexpected("The operation '" + std::string(operation) +
                         "' is not permitted for the window '" + std::string(window_label) + "'.");
}

bool is_openable_url(std::string_view url) {
  constexpr std::array<std::string_view, 4> schemes{"http://", "https://", "mailto:", "tel:"};
  for (const std::string_view scheme : schemes) {
    if (!url.starts_with(scheme)) continue;
    const std::string_view rest = url.substr(scheme.size());
    if (rest.size() < 2) return false;
    const unsigned char first = static_cast<unsigned char>(rest.front());
    const bool word = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
                      (first >= '0' && first <= '9') || first == '_';
    return word;
  }
  return false;
}

}  // namespace tessolin::shell
