#include "commands/clients/connection_commands.hpp"

#include <variant>
#include <vector>

#include "commands/clients/claude_cli.hpp"
#include "commands/clients/client_commands.hpp"
#include "commands/clients/config_merge.hpp"
#include "commands/clients/mcp_probe.hpp"
#include "core/text.hpp"

namespace tessolin {
namespace {

using Kind = ProbeFailure::Kind;

struct HttpLaunch {
  std::string url;
};

struct CommandLaunch {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> environment;
};

using Launch = std::variant<HttpLaunch, CommandLaunch>;

std::optional<std::vector<std::string>> string_list(const Json& holder, std::string_view key) {
  const auto found = holder.find(std::string(key));
  if (found == holder.end()) return std::vector<std::string>();
  if (!found->is_array()) return std::nullopt;
  std::vector<std::string> items;
  for (const Json& item : *found) {
    if (!item.is_string()) return std::nullopt;
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> environment_of(const Json& holder) {
  std::vector<std::pair<std::string, std::string>> variables;
  const auto env = holder.find("env");
  if (env == holder.end() || !env->is_object()) return variables;
  for (const auto& [name, value] : env->items()) {
    if (value.is_string()) variables.emplace_back(name, value.get<std::string>());
  }
  return variables;
}

// How a client would reach the server from this entry: an address, or a
// command to start (Zed nests it as an object with "path").
std::optional<Launch> launch_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  if (const auto url = entry.find("url"); url != entry.end() && url->is_string()) {
    return HttpLaunch{url->get<std::string>()};
  }
  const auto command = entry.find("command");
  if (command == entry.end()) return std::nullopt;
  const Json& holder = command->is_object() ? *command : entry;
  const auto program = holder.find(command->is_object() ? "path" : "command");
  if (program == holder.end() || !program->is_string() || program->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  auto args = string_list(holder, "args");
  if (!args) return std::nullopt;
  return CommandLaunch{program->get<std::string>(), std::move(*args), environment_of(holder)};
}

std::string tools_text(std::size_t tools) {
  return std::to_string(tools) + (tools == 1 ? " tool" : " tools") + " available.";
}

std::string http_failure_text(const ProbeFailure& failure, const std::string& url,
                              std::string_view name, const std::string& seconds) {
  const std::string method = "'" + failure.method + "'";
  const bool ours = url == SERVER_URL;
  const std::string fix_address = "The Tessolin server listens at " + std::string(SERVER_URL) +
                                  ": configure " + std::string(name) + " again to fix its entry.";
  switch (failure.kind) {
    case Kind::cannot_connect:
      return "Nothing answers at " + url + " (" + failure.detail + "). " +
             (ours ? std::string("The Tessolin server is not running: start it with 'docker start "
                                 "tessolin-mcp', or run the installer again.")
                   : fix_address);
    case Kind::no_answer:
      return "The server at " + url + " accepted the connection but did not answer " + method +
             " within " + seconds + " seconds. Restart it with 'docker restart tessolin-mcp', then check again.";
    case Kind::ended:
      return "The server at " + url + " closed the connection before answering " + method + " (" +
             failure.detail + "). Restart it with 'docker restart tessolin-mcp', then check again.";
    case Kind::refused:
      return "The server at " + url + " refused " + method + ": " + failure.detail + "." +
             (ours ? "" : " " + fix_address);
    case Kind::garbled:
    case Kind::cannot_start:
      break;
  }
  return "The server at " + url + " did not answer " + method + " as an MCP server does: " +
         failure.detail + "." + (ours ? "" : " " + fix_address);
}

std::string command_failure_text(const ProbeFailure& failure, const std::string& command,
                                 std::string_view name, const std::string& seconds) {
  const std::string method = "'" + failure.method + "'";
  const std::string started = "'" + command + "'";
  switch (failure.kind) {
    case Kind::cannot_start:
      return "Could not start " + started + " for " + std::string(name) + ": " + failure.detail +
             ". Install Docker, or configure " + std::string(name) +
             " again so its entry names a program that exists.";
    case Kind::no_answer:
      return started + " started but did not answer " + method + " within " + seconds +
             " seconds. Restart the server with 'docker restart tessolin-mcp', then check again.";
    case Kind::ended:
      return started + " ended before answering " + method +
             (failure.detail.empty() ? std::string() : ": " + failure.detail) +
             ". Check that the server is running ('docker start tessolin-mcp'), then check again.";
    case Kind::refused:
      return "The server started by " + started + " refused " + method + ": " + failure.detail + ".";
    case Kind::garbled:
    case Kind::cannot_connect:
      break;
  }
  return "The server started by " + started + " did not answer " + method +
         " as an MCP server does: " + failure.detail + ".";
}

}  // namespace

std::expected<ConnectionCheck, std::string> verify_client_connection(const std::string& client_id,
                                                                     std::chrono::milliseconds limit) {
  auto client = locate_client(client_id);
  if (!client) return std::unexpected(client.error());
  const std::string_view name = client->entry->name;
  const std::string path = lossy_text(client->path);
  auto unreachable = [&](std::string message) {
    return ConnectionCheck{client_id, false, std::move(message), std::nullopt};
  };

  auto entry = read_server_entry(client->path, client->handler);
  if (!entry) return unreachable(std::move(entry.error()));
  if (!*entry) {
    return unreachable(std::string(name) + " has no '" + std::string(SERVER_KEY) + "' entry in " + path +
                       ". Configure " + std::string(name) + " to add it.");
  }
  const auto launch = launch_of(**entry);
  if (!launch) {
    return unreachable("The '" + std::string(SERVER_KEY) + "' entry in " + path +
                       " has neither a URL nor a command to start. Configure " + std::string(name) +
                       " again to rewrite it.");
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string seconds = std::to_string((limit.count() + 999) / 1000);
  if (const auto* http = std::get_if<HttpLaunch>(&*launch)) {
    auto tools = probe_http_server(http->url, deadline);
    if (!tools) return unreachable(http_failure_text(tools.error(), http->url, name, seconds));
    return ConnectionCheck{client_id, true, "Connected to " + http->url + ": " + tools_text(*tools), *tools};
  }
  const auto& command = std::get<CommandLaunch>(*launch);
  auto tools = probe_stdio_server(command.command, command.args, command.environment, deadline);
  if (!tools) return unreachable(command_failure_text(tools.error(), command.command, name, seconds));
  return ConnectionCheck{client_id, true,
                         "Started '" + command.command + "' and connected: " + tools_text(*tools), *tools};
}

std::expected<ConfigureResult, std::string> remove_client(const std::string& client_id) {
  auto client = locate_client(client_id);
  if (!client) return std::unexpected(client.error());
  const std::string name(client->entry->name);
  const std::string path = lossy_text(client->path);

  if (client->handler == ClientHandler::command_line) {
    if (auto removed = unregister_with_claude_cli(); !removed) {
      return ConfigureResult{client_id, false, std::move(removed.error())};
    }
    return ConfigureResult{client_id, true,
                           name + " disconnected. Its '" + std::string(SERVER_KEY) +
                               "' registration is removed from: " + path};
  }
  auto removed = remove_server_entry(client->path, client->handler);
  if (!removed) return ConfigureResult{client_id, false, std::move(removed.error())};
  if (!*removed) {
    return ConfigureResult{client_id, true,
                           name + " has no '" + std::string(SERVER_KEY) + "' entry in " + path +
                               "; nothing to remove."};
  }
  return ConfigureResult{client_id, true,
                         name + " disconnected. The '" + std::string(SERVER_KEY) +
                             "' entry is removed from: " + path};
}

}  // namespace tessolin
