#pragma once

#include <optional>
#include <string>

namespace tessolin {

// HOME when it is set and not empty, else the password-database entry of the
// real user id; nothing when neither gives a non-empty path.
[[nodiscard]] std::optional<std::string> home_directory();

}  // namespace tessolin
