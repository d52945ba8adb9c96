#include "commands/clients/catalogue.hpp"

#include <array>

#include "core/home.hpp"

namespace tessolin {
namespace {

using Components = std::span<const std::string_view>;

// macOS keeps two clients under Library/Application Support; Linux keeps
// those two and Zed under the XDG configuration directory. The other clients
// use the same dot-directories in the home directory everywhere.
constexpr std::array<std::string_view, 4> claude_desktop_mac{
    "Library", "Application Support", "Claude", "claude_desktop_config.json"};
constexpr std::array<std::string_view, 2> claude_desktop_xdg{"Claude", "claude_desktop_config.json"};
constexpr std::array<std::string_view, 1> claude_code_file{".claude.json"};
constexpr std::array<std::string_view, 2> cursor_file{".cursor", "mcp.json"};
constexpr std::array<std::string_view, 5> vscode_mac{"Library", "Application Support", "Code",
                                                     "User", "settings.json"};
// Current VS Code reads user MCP servers only from mcp.json.
constexpr std::array<std::string_view, 3> vscode_xdg{"Code", "User", "mcp.json"};
constexpr std::array<std::string_view, 3> windsurf_file{".codeium", "windsurf",
                                                        "mcp_config.json"};
constexpr std::array<std::string_view, 2> continue_file{".continue", "config.json"};
constexpr std::array<std::string_view, 3> zed_mac{".config", "zed", "settings.json"};
constexpr std::array<std::string_view, 2> zed_xdg{"zed", "settings.json"};
constexpr std::array<std::string_view, 3> jetbrains_file{".junie", "mcp", "mcp.json"};
constexpr std::array<std::string_view, 3> amazon_q_file{".aws", "amazonq", "mcp.json"};

constexpr ClientLocation in_home(Components components, ClientHandler handler) {
  return {ConfigBase::home, components, handler};
}
constexpr ClientLocation in_xdg(Components components, ClientHandler handler) {
  return {ConfigBase::xdg_config, components, handler};
}

constexpr std::array<ClientEntry, 9> catalogue{{
    {"claude_desktop", "Claude Desktop", in_home(claude_desktop_mac, ClientHandler::command_form),
     in_xdg(claude_desktop_xdg, ClientHandler::command_form)},
    {"claude_code", "Claude Code", in_home(claude_code_file, ClientHandler::command_line),
     in_home(claude_code_file, ClientHandler::command_line)},
    {"cursor", "Cursor", in_home(cursor_file, ClientHandler::url_form),
     in_home(cursor_file, ClientHandler::url_form)},
    {"vscode", "VS Code", in_home(vscode_mac, ClientHandler::vscode_form),
     in_xdg(vscode_xdg, ClientHandler::vscode_mcp_form)},
    {"windsurf", "Windsurf", in_home(windsurf_file, ClientHandler::command_form),
     in_home(windsurf_file, ClientHandler::command_form)},
    {"continue_dev", "Continue.dev", in_home(continue_file, ClientHandler::continue_form),
     in_home(continue_file, ClientHandler::continue_form)},
    {"zed", "Zed", in_home(zed_mac, ClientHandler::zed_form),
     in_xdg(zed_xdg, ClientHandler::zed_form)},
    {"jetbrains", "JetBrains", in_home(jetbrains_file, ClientHandler::command_form),
     in_home(jetbrains_file, ClientHandler::command_form)},
    {"amazon_q", "Amazon Q", in_home(amazon_q_file, ClientHandler::command_form),
     in_home(amazon_q_file, ClientHandler::command_form)},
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

const ClientLocation& client_location(const ClientEntry& entry, Platform platform) {
  return platform == Platform::macos ? entry.macos : entry.linux;
}

std::optional<std::string> client_config_path(const ClientEntry& entry, Platform platform) {
  const ClientLocation& location = client_location(entry, platform);
  const auto base =
      location.base == ConfigBase::xdg_config ? xdg_config_home() : home_directory();
  if (!base) return std::nullopt;
  return join_below(*base, location.components);
}

}  // namespace tessolin
