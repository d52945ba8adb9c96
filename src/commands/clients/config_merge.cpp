#include "commands/clients/config_merge.hpp"

#include <sys/stat.h>

#include <array>
#include <span>

#include "core/file_io.hpp"
#include "core/text.hpp"

namespace tessolin {
namespace {

Json launch_arguments() {
  return Json::array({"exec", "-i", "tessolin-mcp", "node", "/app/dist/index.js"});
}

// Finds or inserts the object under `key`; a member of another kind is
// reported with `message` and never replaced.
std::expected<Json*, std::string> object_member(Json& parent, std::string_view key,
                                                std::string_view message) {
  const std::string name(key);
  if (!parent.contains(name)) parent[name] = Json::object();
  Json& member = parent[name];
  if (!member.is_object()) return std::unexpected(std::string(message));
  return &member;
}

std::expected<Json, std::string> read_object_root(const std::string& path) {
  auto document = read_config_document(path);
  if (!document) return document;
  if (!document->is_object()) return std::unexpected("Config file root is not a JSON object.");
  return document;
}

constexpr ContainerStep mcp_servers[] = {{"mcpServers", "mcpServers is not a JSON object."}};
constexpr ContainerStep settings_servers[] = {{"mcp", "mcp is not a JSON object."},
                                              {"servers", "mcp.servers is not a JSON object."}};
constexpr ContainerStep top_level_servers[] = {{"servers", "servers is not a JSON object."}};
constexpr ContainerStep context_servers[] = {
    {"context_servers", "context_servers is not a JSON object."}};

// Where each handler's file keeps its servers, for reading and removing the
// entry: the chain of keys from the root to the container, and whether the
// container is an object keyed by server name or an array of entries that carry
// their name inside.
enum class ContainerKind { keyed_object, named_array };

struct EntryShape {
  ClientHandler handler;
  std::span<const ContainerStep> levels;
  ContainerKind kind;
};

constexpr ContainerStep continue_servers[] = {
    {"mcpServers", "mcpServers is not a JSON array in Continue.dev config."}};

constexpr std::array<EntryShape, 7> entry_shapes{{
    {ClientHandler::command_form, mcp_servers, ContainerKind::keyed_object},
    {ClientHandler::url_form, mcp_servers, ContainerKind::keyed_object},
    {ClientHandler::vscode_form, settings_servers, ContainerKind::keyed_object},
    {ClientHandler::vscode_mcp_form, top_level_servers, ContainerKind::keyed_object},
    {ClientHandler::zed_form, context_servers, ContainerKind::keyed_object},
    {ClientHandler::continue_form, continue_servers, ContainerKind::named_array},
    // Claude Code keeps user-scope servers at the root of ~/.claude.json.
    {ClientHandler::command_line, mcp_servers, ContainerKind::keyed_object},
}};

const EntryShape* find_shape(ClientHandler handler) {
  for (const EntryShape& shape : entry_shapes) {
    if (shape.handler == handler) return &shape;
  }
  return nullptr;
}

bool is_named_entry(const Json& element) {
  if (!element.is_object()) return false;
  const auto name = element.find("name");
  return name != element.end() && name->is_string() &&
         name->get_ref<const std::string&>() == SERVER_KEY;
}

// Drops every entry named after our server from a servers array; returns how
// many there were.
std::size_t erase_named_entries(Json& servers) {
  Json kept = Json::array();
  for (Json& element : servers) {
    if (!is_named_entry(element)) kept.push_back(std::move(element));
  }
  const std::size_t removed = servers.size() - kept.size();
  servers = std::move(kept);
  return removed;
}

// The container of the shape in the document, or nothing when a level is
// absent; a level of the wrong kind is refused.
std::expected<Json*, std::string> find_container(Json& root, const EntryShape& shape) {
  Json* current = &root;
  for (std::size_t i = 0; i < shape.levels.size(); ++i) {
    const auto found = current->find(std::string(shape.levels[i].key));
    if (found == current->end()) return nullptr;
    const bool last = i + 1 == shape.levels.size();
    const bool fits = last && shape.kind == ContainerKind::named_array ? found->is_array()
                                                                        : found->is_object();
    if (!fits) return std::unexpected(std::string(shape.levels[i].not_object_message));
    current = &*found;
  }
  return current;
}

// Reads the file into `document` and finds the shape's container in it: null
// when a level is absent.
std::expected<Json*, std::string> locate(Json& document, const std::string& path,
                                         ClientHandler handler) {
  const EntryShape* shape = find_shape(handler);
  if (shape == nullptr) return std::unexpected("Unsupported client handler. This is a bug.");
  auto read = read_object_root(path);
  if (!read) return std::unexpected(read.error());
  document = std::move(*read);
  return find_container(document, *shape);
}

}  // namespace

const ObjectShape command_shape{mcp_servers, EntryForm::command};
const ObjectShape url_shape{mcp_servers, EntryForm::url};
const ObjectShape vscode_settings_shape{settings_servers, EntryForm::vscode};
const ObjectShape vscode_mcp_shape{top_level_servers, EntryForm::vscode};
const ObjectShape zed_shape{context_servers, EntryForm::zed};

Json server_entry(EntryForm form, const std::string& launch_command) {
  switch (form) {
    case EntryForm::command:
      return Json{{"args", launch_arguments()}, {"command", launch_command}, {"env", Json::object()}};
    case EntryForm::url:
      return Json{{"url", std::string(SERVER_URL)}};
    case EntryForm::vscode:
      return Json{{"args", launch_arguments()}, {"command", launch_command}, {"type", "stdio"}};
    case EntryForm::zed:
      return Json{{"command", Json{{"args", launch_arguments()},
                                   {"env", Json::object()},
                                   {"path", launch_command}}}};
  }
  return Json::object();
}

std::expected<void, std::string> merge_object_shape(const ObjectShape& shape,
                                                    const std::string& path,
                                                    const std::string& launch_command) {
  auto document = read_object_root(path);
  if (!document) return std::unexpected(document.error());
  Json* container = &*document;
  for (const ContainerStep& step : shape.container) {
    auto member = object_member(*container, step.key, step.not_object_message);
    if (!member) return std::unexpected(member.error());
    container = *member;
  }
  (*container)[std::string(SERVER_KEY)] = server_entry(shape.entry, launch_command);
  return write_config_document(path, *document);
}

std::expected<std::optional<Json>, std::string> read_server_entry(const std::string& path,
                                                                  ClientHandler handler) {
  Json document;
  auto located = locate(document, path, handler);
  if (!located) return std::unexpected(located.error());
  const Json* container = *located;
  if (container == nullptr) return std::optional<Json>();
  if (container->is_array()) {
    // The merge appends its entry last, so the last one named is the live one.
    for (auto element = container->rbegin(); element != container->rend(); ++element) {
      if (is_named_entry(*element)) return std::optional<Json>(*element);
    }
    return std::optional<Json>();
  }
  const auto entry = container->find(std::string(SERVER_KEY));
  if (entry == container->end()) return std::optional<Json>();
  return std::optional<Json>(*entry);
}

std::expected<bool, std::string> remove_server_entry(const std::string& path,
                                                     ClientHandler handler) {
  Json document;
  auto located = locate(document, path, handler);
  if (!located) return std::unexpected(located.error());
  Json* container = *located;
  if (container == nullptr) return false;
  const std::size_t removed = container->is_array() ? erase_named_entries(*container)
                                                    : container->erase(std::string(SERVER_KEY));
  if (removed == 0) return false;
  if (auto written = write_config_document(path, document); !written) {
    return std::unexpected(written.error());
  }
  return true;
}

std::expected<Json, std::string> read_config_document(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Json::object();

  auto text = read_text_file(path);
  if (!text) {
    return std::unexpected("Failed to read '" + lossy_text(path) + "': " + text.error() +
                           ". Check file permissions.");
  }
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return Json::object();

  auto document = parse_json(trimmed);
  if (!document) {
    return std::unexpected("File '" + lossy_text(path) + "' contains invalid JSON: " +
                           document.error() +
                           ". Please fix the JSON manually or back up and delete the file, "
                           "then retry.");
  }
  return document;
}

std::expected<void, std::string> write_config_document(const std::string& path,
                                                        const Json& document) {
  if (const std::string directory = parent_directory(path); !directory.empty()) {
    if (auto made = create_directories(directory); !made) {
      return std::unexpected("Failed to create directory '" + lossy_text(directory) +
                             "': " + system_error_text(made.error()) + ". Check permissions.");
    }
  }
  auto text = pretty_json(document);
  if (!text) return std::unexpected("Failed to serialize JSON: " + text.error() + ". This is a bug.");
  if (auto written = replace_file_atomically(path, *text); !written) {
    return std::unexpected("Failed to write '" + lossy_text(path) + "': " +
                           system_error_text(written.error()) +
                           ". Check file permissions and disk space.");
  }
  return {};
}

std::expected<void, std::string> merge_command_form(const std::string& path,
                                                    const std::string& launch_command) {
  return merge_object_shape(command_shape, path, launch_command);
}

std::expected<void, std::string> merge_url_form(const std::string& path) {
  return merge_object_shape(url_shape, path, std::string());
}

std::expected<void, std::string> merge_vscode_form(const std::string& path,
                                                   const std::string& launch_command) {
  return merge_object_shape(vscode_settings_shape, path, launch_command);
}

std::expected<void, std::string> merge_vscode_mcp_form(const std::string& path,
                                                       const std::string& launch_command) {
  return merge_object_shape(vscode_mcp_shape, path, launch_command);
}

std::expected<void, std::string> merge_zed_form(const std::string& path,
                                                const std::string& launch_command) {
  return merge_object_shape(zed_shape, path, launch_command);
}

std::expected<void, std::string> merge_continue_form(const std::string& path,
                                                     const std::string& launch_command) {
  auto document = read_object_root(path);
  if (!document) return std::unexpected(document.error());
  if (!document->contains("mcpServers")) (*document)["mcpServers"] = Json::array();
  Json& servers = (*document)["mcpServers"];
  if (!servers.is_array()) {
    return std::unexpected("mcpServers is not a JSON array in Continue.dev config.");
  }
  erase_named_entries(servers);
  servers.push_back(Json{{"args", launch_arguments()},
                         {"command", launch_command},
                         {"name", std::string(SERVER_KEY)}});
  return write_config_document(path, *document);
}

}  // namespace tessolin
