#pragma once

#include <expected>
#include <string>

#include "core/records.hpp"

namespace tessolin {

[[nodiscard]] std::expected<CheckResult, std::string> check_container_health();
[[nodiscard]] std::expected<WireJson, std::string> get_container_status();
[[nodiscard]] std::expected<std::string, std::string> stop_container();

}  // namespace tessolin
