#include "commands/clients/client_commands.hpp"

#include "commands/unavailable.hpp"

namespace tessolin {

std::expected<std::vector<ClientInfo>, std::string> detect_mcp_clients() {
  return std::unexpected(unavailable_in_this_build("detect_mcp_clients"));
}

std::expected<ConfigureResult, std::string> configure_client(const std::string&) {
  return std::unexpected(unavailable_in_this_build("configure_client"));
}

std::expected<std::vector<ConfigureResult>, std::string> configure_all_clients(
    const std::vector<std::string>&) {
  return std::unexpected(unavailable_in_this_build("configure_all_clients"));
}

}  // namespace tessolin
