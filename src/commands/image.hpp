#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tessolin {

[[nodiscard]] std::expected<std::vector<std::string>, std::string> pull_tessolin_image();

}  // namespace tessolin
