#include "commands/docker_runtime.hpp"

#include "commands/unavailable.hpp"

namespace tessolin {

std::expected<std::vector<std::string>, std::string> install_docker_runtime() {
  return std::unexpected(unavailable_in_this_build("install_docker_runtime"));
}

}  // namespace tessolin
