// tessolin-docker-setup: the installer's privileged helper on Linux. The
// installer starts it through pkexec with no arguments; pkexec names the user
// who asked in PKEXEC_UID. It installs Docker Engine from the distribution's
// packages, starts its service and lets that user use it. It has no window and
// prints its progress lines on standard output, which the installer relays.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/docker_engine.hpp"

int main(int argc, char** argv) {
  // Package managers must not stop to ask questions nobody can answer.
  ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string output;
  const int code = tessolin::run_docker_setup(arguments, std::getenv("PKEXEC_UID"),
                                              "/run/systemd/system", output);
  std::fwrite(output.data(), 1, output.size(), stdout);
  return code;
}
