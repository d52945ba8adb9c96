#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/platform.hpp"

namespace tessolin {

// The language a client itself reads its file in. Each has one editor (see
// config_merge.hpp): strict JSON is rewritten whole, the others are edited in
// place so that the user's comments and layout survive.
enum class FileLanguage {
  json,   // RFC 8259; the client's own reader refuses comments
  jsonc,  // JSON with // and /* */ comments and trailing commas
  toml,
  yaml,
};

// How the servers are kept under the container key: an object (table,
// mapping) keyed by server name, or a list whose items carry their name.
enum class ContainerKind { keyed, named_list };

// The chain of keys from the root to the value that holds the servers. A key
// may itself contain a dot ("amp.mcpServers" is one flat key).
struct ServerContainer {
  std::span<const std::string_view> path;
  ContainerKind kind;
};

// What the member we own looks like. Each shape has one builder
// (server_entry.hpp); shapes differ only in field names and transport.
enum class EntryShape {
  command,        // {"args", "command", "env": {}}: clients that only start programs
  url,            // {"url"}
  vscode_stdio,   // {"args", "command", "type": "stdio"}
  zed,            // {"command": {"args", "env": {}, "path"}}
  continue_json,  // list item {"args", "command", "name"}
  continue_yaml,  // list item {"name", "type": "streamable-http", "url"}
  codex,          // [mcp_servers.NAME] url = ...
  goose,          // extensions.NAME: a streamable_http extension
  claude_cli,     // what `claude mcp add --transport http` keeps in ~/.claude.json
  loopback_url,   // {"url"}: clients that pick the HTTP transport themselves
  typed_http,     // {"type": "http", "url"}
  http_url,       // {"httpUrl"}: Qwen Code reads a plain "url" as SSE
  opencode,       // {"enabled": true, "type": "remote", "url"}
  cline,          // {"type": "streamableHttp", "url"}: Cline reads no type as SSE
  copilot,        // {"tools": ["*"], "type": "http", "url"}
  roo_code,       // {"type": "streamable-http", "url"}: Roo Code refuses a url without a type
};

// The directory a location is counted from.
struct ConfigBase {
  enum class Kind {
    home,        // the user's home directory
    xdg_config,  // XDG_CONFIG_HOME, see xdg_config_home()
    variable,    // the named variable when it is absolute, else `fallback` below `fallback_base`
  };
  Kind kind = Kind::home;
  std::string_view variable;
  std::span<const std::string_view> fallback;
  // Where `fallback` starts: the home directory, or the XDG folder for a
  // client that looks there when its own variable is not set.
  Kind fallback_base = Kind::home;
};

// One file a client may keep its servers in, with how that file is written.
struct ConfigFile {
  ConfigBase base;
  std::span<const std::string_view> components;
  FileLanguage language;
  ServerContainer container;
  EntryShape entry;
  // What a file that does not exist yet starts from, for clients that need
  // more than the servers in it; empty for the rest.
  std::string_view new_file = {};
  // The first clients' JSON files have always been rewritten whole (sorted
  // keys, two-space indentation) whenever strict JSON reads them, and their
  // users' tools expect that. Every other file is edited in place.
  bool rewritten_whole = false;
};

// Where one client keeps its configuration on one platform. A client with
// several candidate files uses the first that exists, and creates
// `files[create]` when none does, so an existing file is never shadowed by a
// second one beside it.
struct ClientLocation {
  std::span<const ConfigFile> files;
  std::size_t create = 0;
  // Claude Code registers servers through its own command-line tool; its file
  // is only read, to check the entry.
  bool registered_by_cli = false;
};

// One row of the fixed client catalogue, with its location on each platform.
// The client counts as installed when the folder holding its file exists, or
// `program` (when given) is on PATH.
struct ClientEntry {
  std::string_view id;
  std::string_view name;
  ClientLocation macos;
  ClientLocation linux;
  std::string_view program;
};

// The clients in their fixed order, which is also the order of the detection
// answer and of the valid ids quoted for an unknown id.
[[nodiscard]] std::span<const ClientEntry> client_catalogue();

// Exact, case-sensitive match; no trimming.
[[nodiscard]] const ClientEntry* find_client(std::string_view id);

[[nodiscard]] const ClientLocation& client_location(const ClientEntry& entry, Platform platform);

// The base directory joined with the file's components, without resolving
// anything on disk; nothing when the base directory cannot be determined.
[[nodiscard]] std::optional<std::string> config_file_path(const ConfigFile& file);

// The file a client of this platform uses now (see ClientLocation), with its
// path; nothing when no base directory can be determined.
struct ChosenFile {
  const ConfigFile* file = nullptr;
  std::string path;
};
[[nodiscard]] std::optional<ChosenFile> client_config_file(const ClientEntry& entry,
                                                           Platform platform = current_platform());
[[nodiscard]] std::optional<std::string> client_config_path(const ClientEntry& entry,
                                                            Platform platform = current_platform());

}  // namespace tessolin
