#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/clients/catalogue.hpp"
#include "core/json_document.hpp"

namespace tessolin {

// The key of the server entry in every client's file and for the `claude` tool.
inline constexpr std::string_view SERVER_KEY = "tessolin";
// The container's MCP endpoint.
inline constexpr std::string_view SERVER_URL = "http://localhost:4100/mcp";

// A missing (or unreachable) file, or one holding only white space, is an
// empty object; anything else must be one strict JSON value. The error is the
// message for the user.
[[nodiscard]] std::expected<Json, std::string> read_config_document(const std::string& path);

// Creates the missing directories and replaces the file atomically with the
// pretty-printed document. The error is the message for the user.
[[nodiscard]] std::expected<void, std::string> write_config_document(const std::string& path,
                                                                     const Json& document);

// The families whose server entry is a member of an object are described by
// data: the chain of keys from the root to the object that holds the servers,
// each with the message for a member of the wrong kind, and the form of the
// entry stored there under SERVER_KEY.
struct ContainerStep {
  std::string_view key;
  std::string_view not_object_message;
};

enum class EntryForm {
  command,  // {"args", "command", "env": {}}
  url,      // {"url"}
  vscode,   // {"args", "command", "type": "stdio"}
  zed,      // {"command": {"args", "env": {}, "path"}}
};

struct ObjectShape {
  std::span<const ContainerStep> container;
  EntryForm entry;
};

// Claude Desktop, Windsurf, JetBrains and Amazon Q.
extern const ObjectShape command_shape;
// Cursor.
extern const ObjectShape url_shape;
// VS Code's settings.json (macOS): "mcp" then "servers".
extern const ObjectShape vscode_settings_shape;
// VS Code's mcp.json (Linux): a top-level "servers".
extern const ObjectShape vscode_mcp_shape;
// Zed's settings.json.
extern const ObjectShape zed_shape;

// A fresh entry of the given form.
[[nodiscard]] Json server_entry(EntryForm form, const std::string& launch_command);

// Reads the file, stores a fresh entry under SERVER_KEY in the shape's
// container (inserting empty objects where levels are missing), keeps
// everything else and writes the file back.
[[nodiscard]] std::expected<void, std::string> merge_object_shape(
    const ObjectShape& shape, const std::string& path, const std::string& launch_command);

// One merge per format family. Each reads the file, puts a fresh server entry
// in place of any earlier one, keeps everything else, and writes the file back;
// a file it does not understand is reported and left untouched.
// `launch_command` is the Docker path the client should start.
[[nodiscard]] std::expected<void, std::string> merge_command_form(
    const std::string& path, const std::string& launch_command);
[[nodiscard]] std::expected<void, std::string> merge_url_form(const std::string& path);
[[nodiscard]] std::expected<void, std::string> merge_vscode_form(
    const std::string& path, const std::string& launch_command);
[[nodiscard]] std::expected<void, std::string> merge_vscode_mcp_form(
    const std::string& path, const std::string& launch_command);
[[nodiscard]] std::expected<void, std::string> merge_continue_form(
    const std::string& path, const std::string& launch_command);
[[nodiscard]] std::expected<void, std::string> merge_zed_form(const std::string& path,
                                                              const std::string& launch_command);

// The server entry as it stands in the file of a client of this handler:
// nothing when the file or its container holds none. Reads as strictly as the
// merge and refuses what the merge refuses. For Claude Code this is the
// user-scope entry in its own file.
[[nodiscard]] std::expected<std::optional<Json>, std::string> read_server_entry(
    const std::string& path, ClientHandler handler);

// Takes the server entry out of the file and keeps everything else; the file
// is written (atomically, as by the merge) only when there was an entry.
// Answers whether one was removed. Not for Claude Code, whose tool owns its file.
[[nodiscard]] std::expected<bool, std::string> remove_server_entry(const std::string& path,
                                                                  ClientHandler handler);

}  // namespace tessolin
