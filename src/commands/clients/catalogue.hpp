#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/home.hpp"

namespace tessolin {

// How a client's MCP configuration is written: through its own command-line
// tool, or by merging the server entry into one of five JSON shapes.
enum class ClientHandler {
  command_line,
  command_form,
  url_form,
  vscode_form,
  continue_form,
  zed_form,
};

// One row of the fixed client catalogue. The configuration file lives at
// `config_components` below the home directory; the client counts as
// installed when the directory holding that file exists (Claude Code adds a
// second rule, see detection).
struct ClientEntry {
  std::string_view id;
  std::string_view name;
  std::span<const std::string_view> config_components;
  ClientHandler handler;
};

// The nine clients in their fixed order, which is also the order of the
// detection answer and of the valid ids quoted for an unknown id.
[[nodiscard]] std::span<const ClientEntry> client_catalogue();

// Exact, case-sensitive match; no trimming.
[[nodiscard]] const ClientEntry* find_client(std::string_view id);

// The home directory joined with the row's components, without resolving
// anything on disk; nothing when the home directory cannot be determined.
[[nodiscard]] std::optional<std::string> client_config_path(const ClientEntry& entry);

}  // namespace tessolin
