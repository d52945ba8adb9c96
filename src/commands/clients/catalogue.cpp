#include "commands/clients/catalogue.hpp"

#include <array>

#include "core/home.hpp"

namespace tessolin {
namespace {

// The macOS locations are used on every system, so a file prepared on one
// machine is found at the same place on another.
constexpr std::array<std::string_view, 4> claude_desktop_file{
    "Library", "Application Support", "Claude", "claude_desktop_config.json"};
constexpr std::array<std::string_view, 1> claude_code_file{".claude.json"};
constexpr std::array<std::string_view, 2> cursor_file{".cursor", "mcp.json"};
constexpr std::array<std::string_view, 5> vscode_file{"Library", "Application Support", "Code",
                                                      "User", "settings.json"};
constexpr std::array<std::string_view, 3> windsurf_file{".codeium", "windsurf",
                                                        "mcp_config.json"};
constexpr std::array<std::string_view, 2> continue_file{".continue", "config.json"};
constexpr std::array<std::string_view, 3> zed_file{".config", "zed", "settings.json"};
constexpr std::array<std::string_view, 3> jetbrains_file{".junie", "mcp", "mcp.json"};
constexpr std::array<std::string_view, 3> amazon_q_file{".aws", "amazonq", "mcp.json"};

constexpr std::array<ClientEntry, 9> catalogue{{
    {"claude_desktop", "Claude Desktop", claude_desktop_file, ClientHandler::command_form},
    {"claude_code", "Claude Code", claude_code_file, ClientHandler::command_line},
    {"cursor", "Cursor", cursor_file, ClientHandler::url_form},
    {"vscode", "VS Code", vscode_file, ClientHandler::vscode_form},
    {"windsurf", "Windsurf", windsurf_file, ClientHandler::command_form},
    {"continue_dev", "Continue.dev", continue_file, ClientHandler::continue_form},
    {"zed", "Zed", zed_file, ClientHandler::zed_form},
    {"jetbrains", "JetBrains", jetbrains_file, ClientHandler::command_form},
    {"amazon_q", "Amazon Q", amazon_q_file, ClientHandler::command_form},
}};

constexpr bool ids_are_unique() {
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    for (std::size_t j = i + 1; j < catalogue.size(); ++j) {
      if (catalogue[i].id == catalogue[j].id) return false;
    }
  }
  return true;
}
static_assert(ids_are_unique(), "a client id may appear only once in the catalogue");

}  // namespace

std::span<const ClientEntry> client_catalogue() { return catalogue; }

const ClientEntry* find_client(std::string_view id) {
  for (const ClientEntry& entry : catalogue) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

std::optional<std::string> client_config_path(const ClientEntry& entry) {
  const auto home = home_directory();
  if (!home) return std::nullopt;
  return join_below(*home, entry.config_components);
}

}  // namespace tessolin
