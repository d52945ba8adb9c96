#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessolin::updater {

// Takes the program out of a verified .tar.gz update package: the regular
// file whose name (without folders) is `program_name`. Only its bytes are
// read, so no entry of the archive is ever written by its own path.
[[nodiscard]] std::expected<std::string, std::string> program_from_package(
    std::string_view package, std::string_view program_name, std::uint64_t max_bytes);

// Replaces the program file atomically: the new bytes go to a temporary
// file in the same folder and are renamed over the old one, so the old
// program stays whole and runnable if anything fails.
[[nodiscard]] std::expected<void, std::string> install_linux_package(std::string_view package,
                                                                     const std::string& executable_path,
                                                                     std::uint64_t max_bytes);

}  // namespace tessolin::updater
