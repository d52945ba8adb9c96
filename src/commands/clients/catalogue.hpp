#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/platform.hpp"

namespace tessolin {

// How a client's MCP configuration is written: through its own command-line
// tool, or by merging the server entry into one of six JSON shapes.
enum class ClientHandler {
  command_line,
  command_form,
  url_form,
  vscode_form,
  vscode_mcp_form,
  continue_form,
  zed_form,
};

// The directory a location is counted from.
enum class ConfigBase {
  home,        // the user's home directory
  xdg_config,  // XDG_CONFIG_HOME, see xdg_config_home()
};

// Where one client keeps its configuration on one platform, and how that file
// is written. The client counts as installed when the directory holding the
// file exists (Claude Code adds a second rule, see detection).
struct ClientLocation {
  ConfigBase base;
  std::span<const std::string_view> components;
  ClientHandler handler;
};

// One row of the fixed client catalogue, with its location on each platform.
struct ClientEntry {
  std::string_view id;
  std::string_view name;
  ClientLocation macos;
  ClientLocation linux;
};

// The nine clients in their fixed order, which is also the order of the
// detection answer and of the valid ids quoted for an unknown id.
[[nodiscard]] std::span<const ClientEntry> client_catalogue();

// Exact, case-sensitive match; no trimming.
[[nodiscard]] const ClientEntry* find_client(std::string_view id);

[[nodiscard]] const ClientLocation& client_location(const ClientEntry& entry, Platform platform);

// The row's base directory joined with its components, without resolving
// anything on disk; nothing when the base directory cannot be determined.
[[nodiscard]] std::optional<std::string> client_config_path(
    const ClientEntry& entry, Platform platform = current_platform());

}  // namespace tessolin
