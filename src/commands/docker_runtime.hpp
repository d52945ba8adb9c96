#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin {

// Where Homebrew is looked for, in order: the bare name on the inherited PATH
// first, then the two places its installer uses on Apple silicon and on Intel.
inline constexpr std::string_view homebrew_candidates[] = {
    "brew", "/opt/homebrew/bin/brew", "/usr/local/bin/brew"};

// Installs OrbStack through Homebrew, falling back to Docker Desktop, and
// answers the progress log; rejects with what the user should do by hand.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> install_docker_runtime();

// The same over an explicit candidate list, so tests need not own /usr/local/bin.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> install_docker_runtime(
    std::span<const std::string_view> brew_candidates);

}  // namespace tessolin
