#include "commands/image.hpp"

#include "commands/unavailable.hpp"

namespace tessolin {

std::expected<std::vector<std::string>, std::string> pull_tessolin_image() {
  return std::unexpected(unavailable_in_this_build("pull_tessolin_image"));
}

}  // namespace tessolin
