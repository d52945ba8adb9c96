#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/clients/catalogue.hpp"
#include "core/records.hpp"

namespace tessolin {

// A catalogue row with its configuration path.
struct ClientLocation {
  const ClientEntry* entry = nullptr;
  std::string path;
};

// What every command about one client does first: find the row and its path.
// The error is the message for an unknown id or an undeterminable path.
[[nodiscard]] std::expected<ClientLocation, std::string> locate_client(const std::string& client_id);

[[nodiscard]] std::expected<std::vector<ClientInfo>, std::string> detect_mcp_clients();
[[nodiscard]] std::expected<ConfigureResult, std::string> configure_client(
    const std::string& client_id);
[[nodiscard]] std::expected<std::vector<ConfigureResult>, std::string> configure_all_clients(
    const std::vector<std::string>& client_ids);

}  // namespace tessolin
