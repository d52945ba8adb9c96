#pragma once

#include <cstdlib>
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

// begin_privileged_helper() for a helper that drives the package manager,
// which must never stop to ask a question nobody is there to answer. A
// helper built for the tests (TESSOLIN_HELPER_KEEPS_TEST_PATH on its target)
// keeps its caller's PATH, where the tests' stand-ins for the package tools
// are.
inline void begin_package_helper() {
#ifdef TESSOLIN_HELPER_KEEPS_TEST_PATH
  const char* caller_path = std::getenv("PATH");
  begin_privileged_helper(std::string(caller_path != nullptr ? caller_path : ""));
#else
  begin_privileged_helper();
#endif
  ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
}

}  // namespace tessolin
