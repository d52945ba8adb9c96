#include "commands/docker_runtime.hpp"

#include <optional>

#include "build_settings.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tessolin {
namespace {

std::string homebrew_missing_message() {
  return "Homebrew is required to auto-install the Docker runtime on macOS. Install it once with:\n"
         "\n"
         "    /bin/bash -c \"$(curl -fsSL " +
         std::string(build::homebrew_install_script_url) +
         ")\"\n"
         "\n"
         "Then return to this installer and click 'Retry'. As an alternative, download OrbStack "
         "directly from " +
         std::string(build::orbstack_download_url) + " and run the installer, then retry.";
}

std::string both_failed_message(const std::vector<std::string>& log) {
  std::string joined;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += log[i];
  }
  return "Both OrbStack and Docker Desktop casks failed via Homebrew. Download OrbStack manually from " +
         std::string(build::orbstack_download_url) + " and retry.\nLog:\n" + joined;
}

std::optional<std::string> usable_homebrew(std::span<const std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    if (auto run = run_captured(candidate, {"--version"}); run && run->success) {
      return std::string(candidate);
    }
  }
  return std::nullopt;
}

// Runs one cask installation and appends both streams to the log untrimmed;
// answers whether Homebrew reported success.
std::expected<bool, std::string> install_cask(const std::string& brew, const std::string& cask,
                                              std::vector<std::string>& log) {
  auto run = run_captured(brew, {"install", "--cask", cask});
  if (!run) {
    return std::unexpected("brew exec failed: " + system_error_text(run.error().error_number));
  }
  log.push_back(lossy_text(run->stdout_bytes));
  if (!run->stderr_bytes.empty()) {
    log.push_back(lossy_text(run->stderr_bytes));
  }
  return run->success;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> install_docker_runtime() {
  return install_docker_runtime(homebrew_candidates);
}

std::expected<std::vector<std::string>, std::string> install_docker_runtime(
    std::span<const std::string_view> brew_candidates) {
  std::vector<std::string> log{"[mac] Detecting package manager\u2026"};
  const std::optional<std::string> brew = usable_homebrew(brew_candidates);
  if (!brew) {
    return std::unexpected(homebrew_missing_message());
  }
  log.push_back("[mac] Using " + *brew);

  log.push_back("[mac] Installing OrbStack (free, drop-in Docker replacement)\u2026");
  auto orbstack = install_cask(*brew, "orbstack", log);
  if (!orbstack) {
    return std::unexpected(orbstack.error());
  }
  if (*orbstack) {
    log.push_back(
        "[mac] OrbStack installed. Open it from Applications, accept any prompts, then click "
        "'Retry' in the installer.");
    return log;
  }

  log.push_back("[mac] OrbStack install unavailable; falling back to Docker Desktop\u2026");
  auto docker_desktop = install_cask(*brew, "docker", log);
  if (!docker_desktop) {
    return std::unexpected(docker_desktop.error());
  }
  if (*docker_desktop) {
    log.push_back(
        "[mac] Docker Desktop installed. Open it from Applications, accept the terms, then click "
        "'Retry' in the installer.");
    return log;
  }
  return std::unexpected(both_failed_message(log));
}

}  // namespace tessolin
