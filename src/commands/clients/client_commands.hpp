#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace tessolin {

[[nodiscard]] std::expected<std::vector<ClientInfo>, std::string> detect_mcp_clients();
[[nodiscard]] std::expected<ConfigureResult, std::string> configure_client(
    const std::string& client_id);
[[nodiscard]] std::expected<std::vector<ConfigureResult>, std::string> configure_all_clients(
    const std::vector<std::string>& client_ids);

}  // namespace tessolin
