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

// Shared by the four families whose entry is a member of an object.
template <typename Place>
std::expected<void, std::string> merge_into_object(const std::string& path, Place place,
                                                   Json entry) {
  auto document = read_object_root(path);
  if (!document) return std::unexpected(document.error());
  auto container = place(*document);
  if (!container) return std::unexpected(container.error());
  (**container)[std::string(SERVER_KEY)] = std::move(entry);
  return write_config_document(path, *document);
}

// Where each file shape keeps its servers: the chain of keys from the root to
// the container, each with the refusal for a value of the wrong kind, and
// whether the container is an object keyed by server name or an array of
// entries that carry their name inside.
struct ContainerLevel {
  std::string_view key;
  std::string_view refusal;
};

enum class ContainerKind { keyed_object, named_array };

struct EntryShape {
  ClientHandler handler;
  std::span<const ContainerLevel> levels;
  ContainerKind kind;
};

constexpr std::array<ContainerLevel, 1> mcp_servers_object{{{"mcpServers", "mcpServers is not a JSON object."}}};
constexpr std::array<ContainerLevel, 2> vscode_settings{{{"mcp", "mcp is not a JSON object."},
                                                         {"servers", "mcp.servers is not a JSON object."}}};
constexpr std::array<ContainerLevel, 1> zed_settings{
    {{"context_servers", "context_servers is not a JSON object."}}};
constexpr std::array<ContainerLevel, 1> continue_config{
    {{"mcpServers", "mcpServers is not a JSON array in Continue.dev config."}}};

constexpr std::array<EntryShape, 6> entry_shapes{{
    {ClientHandler::command_form, mcp_servers_object, ContainerKind::keyed_object},
    {ClientHandler::url_form, mcp_servers_object, ContainerKind::keyed_object},
    {ClientHandler::vscode_form, vscode_settings, ContainerKind::keyed_object},
    {ClientHandler::zed_form, zed_settings, ContainerKind::keyed_object},
    {ClientHandler::continue_form, continue_config, ContainerKind::named_array},
    // Claude Code keeps user-scope servers at the root of ~/.claude.json.
    {ClientHandler::command_line, mcp_servers_object, ContainerKind::keyed_object},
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
    if (!fits) return std::unexpected(std::string(shape.levels[i].refusal));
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
  std::size_t removed = 0;
  if (container->is_array()) {
    Json kept = Json::array();
    for (Json& element : *container) {
      if (is_named_entry(element)) {
        ++removed;
      } else {
        kept.push_back(std::move(element));
      }
    }
    *container = std::move(kept);
  } else {
    removed = container->erase(std::string(SERVER_KEY));
  }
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
  return merge_into_object(
      path,
      [](Json& root) { return object_member(root, "mcpServers", "mcpServers is not a JSON object."); },
      Json{{"args", launch_arguments()}, {"command", launch_command}, {"env", Json::object()}});
}

std::expected<void, std::string> merge_url_form(const std::string& path) {
  return merge_into_object(
      path,
      [](Json& root) { return object_member(root, "mcpServers", "mcpServers is not a JSON object."); },
      Json{{"url", std::string(SERVER_URL)}});
}

std::expected<void, std::string> merge_vscode_form(const std::string& path,
                                                   const std::string& launch_command) {
  return merge_into_object(
      path,
      [](Json& root) -> std::expected<Json*, std::string> {
        auto mcp = object_member(root, "mcp", "mcp is not a JSON object.");
        if (!mcp) return mcp;
        return object_member(**mcp, "servers", "mcp.servers is not a JSON object.");
      },
      Json{{"args", launch_arguments()}, {"command", launch_command}, {"type", "stdio"}});
}

std::expected<void, std::string> merge_zed_form(const std::string& path,
                                                const std::string& launch_command) {
  return merge_into_object(
      path,
      [](Json& root) {
        return object_member(root, "context_servers", "context_servers is not a JSON object.");
      },
      Json{{"command",
            Json{{"args", launch_arguments()}, {"env", Json::object()}, {"path", launch_command}}}});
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
  Json kept = Json::array();
  for (Json& element : servers) {
    if (!is_named_entry(element)) kept.push_back(std::move(element));
  }
  kept.push_back(Json{{"args", launch_arguments()},
                      {"command", launch_command},
                      {"name", std::string(SERVER_KEY)}});
  servers = std::move(kept);
  return write_config_document(path, *document);
}

}  // namespace tessolin
