#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace tessolin {

inline constexpr std::uint64_t required_free_bytes = 5368709120;  // 5 GiB

[[nodiscard]] CheckResult check_os();
[[nodiscard]] CheckResult check_docker_installed();
[[nodiscard]] CheckResult check_docker_running();
[[nodiscard]] std::expected<CheckResult, std::string> check_disk_space();
[[nodiscard]] std::vector<CheckResult> check_all_prereqs();
[[nodiscard]] std::string get_docker_install_url();

// The verdict for a measured amount of free space, apart from measuring it.
[[nodiscard]] CheckResult disk_space_result(const std::string& path, std::uint64_t available);

}  // namespace tessolin
