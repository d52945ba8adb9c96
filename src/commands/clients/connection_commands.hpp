#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "core/records.hpp"

namespace tessolin {

// How long one client's check may take in all.
inline constexpr std::chrono::milliseconds connection_check_limit{10'000};

// Reads the server entry now in the client's file (for Claude Code its
// registered address) and makes the MCP handshake through that entry's own
// transport. Every problem with the entry or the server is an unreachable
// answer with what to do; only an unknown id or an undeterminable path rejects.
[[nodiscard]] std::expected<ConnectionCheck, std::string> verify_client_connection(
    const std::string& client_id, std::chrono::milliseconds limit = connection_check_limit);

// Takes the server entry out of the client's configuration; an entry that is
// not there is success. Rejects like configure_client.
[[nodiscard]] std::expected<ConfigureResult, std::string> remove_client(const std::string& client_id);

}  // namespace tessolin
