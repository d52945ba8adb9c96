#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tessolin::updater {

// A newer release offered by the update server.
struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

struct ProgressEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the announced size, if any
  std::uint64_t chunk_length = 0;               // Progress: bytes in this chunk
};

// Asks the update endpoint whether a newer release exists; nothing when none does.
[[nodiscard]] std::expected<std::optional<Release>, std::string> check_for_update();

// Downloads the release, verifies its signature and only then installs it.
// Events are reported on the calling thread.
[[nodiscard]] std::expected<void, std::string> download_and_install(
    const Release& release, const std::function<void(const ProgressEvent&)>& on_event);

}  // namespace tessolin::updater
