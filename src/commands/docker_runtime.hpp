#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tessolin {

[[nodiscard]] std::expected<std::vector<std::string>, std::string> install_docker_runtime();

}  // namespace tessolin
