#pragma once

#include <string>
#include <string_view>

namespace tessolin {

// The answer of a command whose body is not part of this build yet.
[[nodiscard]] inline std::string unavailable_in_this_build(std::string_view command) {
  return "The command '" + std::string(command) + "' is not available in this build.";
}

}  // namespace tessolin
