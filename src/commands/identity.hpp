#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace tessolin {

[[nodiscard]] std::expected<MachineIdentity, std::string> generate_machine_id();
[[nodiscard]] std::expected<WireJson, std::string> get_tessolin_config();

// Exactly 32 hexadecimal digits of either case; callers trim first.
[[nodiscard]] bool is_valid_machine_id(std::string_view text);

}  // namespace tessolin
