#pragma once

#include <expected>
#include <string>

#include "core/records.hpp"

namespace tessolin {

[[nodiscard]] std::expected<MachineIdentity, std::string> generate_machine_id();
[[nodiscard]] std::expected<WireJson, std::string> get_tessolin_config();

}  // namespace tessolin
