#include "commands/container.hpp"

#include "commands/unavailable.hpp"

namespace tessolin {

std::expected<std::string, std::string> create_and_start_container(
    const std::optional<std::string>&) {
  return std::unexpected(unavailable_in_this_build("create_and_start_container"));
}

}  // namespace tessolin
