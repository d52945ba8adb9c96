#pragma once

#include <optional>
#include <string>

namespace tessolin {

// The PATH a program run as root starts from.
inline constexpr const char* privileged_path = "/usr/sbin:/usr/bin:/sbin:/bin";

// The first thing a helper that runs as root does: whatever the user who
// started it left in its environment, its file mode mask or its open
// descriptors must not reach what it runs. Clears the environment and sets
// PATH to `privileged_path` (or to `test_path`, which only test builds pass
// so that their stand-in programs are found), sets the mask to 022 and closes
// every descriptor above standard error. Read what the helper needs from the
// environment before calling it.
void begin_privileged_helper(const std::optional<std::string>& test_path = std::nullopt);

}  // namespace tessolin
