#include "commands/clients/config_merge.hpp"

#include <sys/stat.h>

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

}  // namespace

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
    const auto name = element.is_object() ? element.find("name") : element.end();
    const bool ours = name != element.end() && name->is_string() &&
                      name->get_ref<const std::string&>() == SERVER_KEY;
    if (!ours) kept.push_back(std::move(element));
  }
  kept.push_back(Json{{"args", launch_arguments()},
                      {"command", launch_command},
                      {"name", std::string(SERVER_KEY)}});
  servers = std::move(kept);
  return write_config_document(path, *document);
}

}  // namespace tessolin
