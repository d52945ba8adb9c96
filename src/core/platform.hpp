#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessolin {

// The desktop systems the installer knows. The few choices that differ
// between them (client locations, the Docker runtime, texts) are tables keyed
// by this value, so tests can exercise every platform on any machine.
enum class Platform { macos, linux };

// The platform this program was built for; the one place that decides it.
[[nodiscard]] Platform current_platform();

// XDG_CONFIG_HOME when it is set and absolute (the base-directory rule
// ignores a relative one), else `.config` in the home directory; nothing
// when neither is known.
[[nodiscard]] std::optional<std::string> xdg_config_home();

}  // namespace tessolin
