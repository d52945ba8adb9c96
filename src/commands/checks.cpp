#include "commands/checks.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "build_settings.hpp"
#include "core/home.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tessolin {
namespace {

constexpr const char* docker_missing_message =
    "Docker is not installed. Please install Docker Desktop first.";

// Ties round to even, so 5.25 GiB shows as 5.2.
std::string gigabytes(std::uint64_t bytes) {
  return one_decimal(static_cast<double>(bytes) / 1073741824.0);
}

}  // namespace

CheckResult check_os() {
  std::string version = "unknown";
  if (auto run = run_captured("sw_vers", {"-productVersion"}); run && run->success) {
    version = trimmed_text(run->stdout_bytes);
  }
  const std::string os(build::os_name);
  const std::string arch(build::arch_name);
  return {"Operating System", true, os + " " + version + " (" + arch + ")",
          "OS: " + os + ", Version: " + version + ", Architecture: " + arch};
}

CheckResult check_docker_installed() {
  auto run = run_captured(DOCKER_PROGRAM, {"--version"});
  if (!run) {
    return {"Docker Installed", false, docker_missing_message,
            "Could not run 'docker --version': " + system_error_text(run.error().error_number)};
  }
  if (!run->success) {
    return {"Docker Installed", false, docker_missing_message, trimmed_text(run->stderr_bytes)};
  }
  std::string version = trimmed_text(run->stdout_bytes);
  return {"Docker Installed", true, version, version};
}

CheckResult check_docker_running() {
  auto run = run_captured(DOCKER_PROGRAM, {"info"});
  if (!run) {
    return {"Docker Running", false,
            "Docker is not installed, so the daemon cannot be checked. Install Docker first.",
            "Could not run 'docker info': " + system_error_text(run.error().error_number)};
  }
  if (!run->success) {
    std::string error = trimmed_text(run->stderr_bytes);
    const bool denied = error.find("permission denied") != std::string::npos;
    std::string message =
        denied ? "Docker is installed but you don't have permission to use it.\n"
                 "On Linux, add your user to the 'docker' group:\n"
                 "sudo usermod -aG docker $USER\n"
                 "Then log out and back in."
               : "Docker daemon is not running. Please start Docker Desktop and try again.";
    return {"Docker Running", false, std::move(message), std::move(error)};
  }
  return {"Docker Running", true, "Docker daemon is running", std::nullopt};
}

CheckResult disk_space_result(const std::string& path, std::uint64_t available) {
  const bool passed = available >= required_free_bytes;
  const std::string figure = gigabytes(available);
  std::string message = passed ? figure + " GB available (5 GB required)"
                               : "Only " + figure +
                                     " GB available, 5 GB required. Free up disk space and try again.";
  return {"Disk Space", passed, std::move(message),
          "Path: " + path + ", Available: " + std::to_string(available) +
              " bytes, Required: " + std::to_string(required_free_bytes) + " bytes"};
}

std::expected<CheckResult, std::string> check_disk_space() {
  const auto home = home_directory();
  if (!home) return std::unexpected("Could not determine home directory");
  struct statvfs stats {};
  if (::statvfs(home->c_str(), &stats) != 0) {
    return std::unexpected("Failed to get disk space for " + lossy_text(*home) +
                           ": statvfs returned error code " + system_error_text(errno) +
                           ". Check path permissions.");
  }
  const std::uint64_t available =
      static_cast<std::uint64_t>(stats.f_bavail) * static_cast<std::uint64_t>(stats.f_frsize);
  return disk_space_result(lossy_text(*home), available);
}

std::vector<CheckResult> check_all_prereqs() {
  std::vector<CheckResult> results;
  results.push_back(check_os());
  if (auto disk = check_disk_space()) {
    results.push_back(std::move(*disk));
  } else {
    results.push_back({"Disk Space", false, "Check failed unexpectedly: " + disk.error(),
                       disk.error()});
  }
  results.push_back(check_docker_installed());
  results.push_back(check_docker_running());
  return results;
}

std::string get_docker_install_url() {
  return std::string(build::docker_download_origin) + "/mac/main/amd64/Docker.dmg";
}

}  // namespace tessolin
