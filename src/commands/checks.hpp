#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/container_engine.hpp"
#include "core/platform.hpp"
#include "core/records.hpp"

namespace tessolin {

inline constexpr std::uint64_t required_free_bytes = 5368709120;  // 5 GiB

// The platform decides where the version comes from, which runtime the texts
// name and which address is handed out; the registry uses the platform the
// program was built for.
[[nodiscard]] CheckResult check_os(Platform platform = current_platform());
[[nodiscard]] CheckResult check_docker_installed(Platform platform = current_platform());
[[nodiscard]] CheckResult check_docker_running(Platform platform = current_platform());
[[nodiscard]] std::expected<CheckResult, std::string> check_disk_space();
[[nodiscard]] std::vector<CheckResult> check_all_prereqs(Platform platform = current_platform());
[[nodiscard]] std::string get_docker_install_url(Platform platform = current_platform());

// The version named by the text of an os-release file: VERSION_ID, else
// BUILD_ID (rolling distributions have no version), else "unknown".
[[nodiscard]] std::string os_release_version(std::string_view text);

// The "Docker Installed" message for the engine's version line: Docker's line
// as it is, Podman's "podman version 4.3.1" as "Podman 4.3.1", with " (as
// docker)" when the `docker` command answered.
[[nodiscard]] std::string engine_version_text(std::string_view program, std::string_view version_line);

// The "Docker Running" message for an engine that refused: the user service
// to start where the refusal names a rootless socket (Podman's or Docker's),
// else `docker_text`, the platform's own text, for Docker.
[[nodiscard]] std::string engine_down_text(const ContainerEngine& engine, std::string_view error,
                                           std::string docker_text);

// The verdict for a measured amount of free space, apart from measuring it.
[[nodiscard]] CheckResult disk_space_result(const std::string& path, std::uint64_t available);

}  // namespace tessolin
