#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/platform.hpp"
#include "core/records.hpp"

namespace tessolin {

// Each works with the locations of the given platform; the registry uses the
// platform the program was built for.
[[nodiscard]] std::expected<std::vector<ClientInfo>, std::string> detect_mcp_clients(
    Platform platform = current_platform());
[[nodiscard]] std::expected<ConfigureResult, std::string> configure_client(
    const std::string& client_id, Platform platform = current_platform());
[[nodiscard]] std::expected<std::vector<ConfigureResult>, std::string> configure_all_clients(
    const std::vector<std::string>& client_ids, Platform platform = current_platform());

}  // namespace tessolin
