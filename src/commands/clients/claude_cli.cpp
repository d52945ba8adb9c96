#include "commands/clients/claude_cli.hpp"

#include <array>

#include "build_settings.hpp"
#include "commands/clients/config_merge.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tessolin {
namespace {

constexpr std::string_view CLAUDE_PROGRAM = "claude";
constexpr std::array<std::string_view, 3> removal_scopes{"local", "user", "project"};

// Claude Code's CLI could not be started at all, most likely because it is
// not installed.
std::string cannot_run(std::string_view verb, int error_number) {
  return "Failed to run 'claude mcp " + std::string(verb) + "': " + system_error_text(error_number) +
         ". Is Claude Code installed? Install from " + std::string(build::claude_code_download_page);
}

}  // namespace

std::expected<void, std::string> register_with_claude_cli() {
  // A scope that holds no earlier registration makes its removal fail; that
  // is expected, so the outcome of every removal is ignored.
  for (const std::string_view scope : removal_scopes) {
    (void)run_captured(CLAUDE_PROGRAM,
                       {"mcp", "remove", std::string(SERVER_KEY), "-s", std::string(scope)});
  }
  const auto added =
      run_captured(CLAUDE_PROGRAM, {"mcp", "add", "--transport", "http", std::string(SERVER_KEY),
                                    "-s", "user", std::string(SERVER_URL)});
  if (!added) {
    return std::unexpected(cannot_run("add", added.error().error_number));
  }
  if (!added->success) {
    return std::unexpected("claude mcp add failed: " + trimmed_text(added->stdout_bytes) + " " +
                           trimmed_text(added->stderr_bytes));
  }
  return {};
}

std::expected<void, std::string> unregister_with_claude_cli() {
  const auto removed =
      run_captured(CLAUDE_PROGRAM, {"mcp", "remove", std::string(SERVER_KEY), "-s", "user"});
  if (!removed) {
    return std::unexpected(cannot_run("remove", removed.error().error_number));
  }
  if (removed->success) return {};
  const std::string said = trimmed_text(removed->stdout_bytes) + " " + trimmed_text(removed->stderr_bytes);
  // The tool says "No MCP server found with name: ..." when there is nothing
  // to remove, which is the outcome the user asked for.
  if (said.find("No MCP server found") != std::string::npos ||
      said.find("not found") != std::string::npos) {
    return {};
  }
  return std::unexpected("claude mcp remove failed: " + said);
}

}  // namespace tessolin
