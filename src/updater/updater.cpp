#include "updater/updater.hpp"

namespace tessolin::updater {

std::expected<std::optional<Release>, std::string> check_for_update() {
  return std::optional<Release>();
}

std::expected<void, std::string> download_and_install(
    const Release&, const std::function<void(const ProgressEvent&)>&) {
  return std::unexpected(std::string("Updates are not available in this build."));
}

}  // namespace tessolin::updater
