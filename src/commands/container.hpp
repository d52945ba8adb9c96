#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tessolin {

[[nodiscard]] std::expected<std::string, std::string> create_and_start_container(
    const std::optional<std::string>& machine_id);

}  // namespace tessolin
