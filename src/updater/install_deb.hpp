#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updater/updater.hpp"

namespace tessolin::updater {

// Installs a verified .deb through the package manager, so that its
// dependencies are resolved and dpkg's records name the new version:
// `pkexec /usr/bin/apt-get install -y FILE`, no shell, with FILE an absolute
// path of our own choosing in a private folder of the user's cache. The
// system's own polkit prompt asks for the administrator's password; the
// program never asks for it itself.
[[nodiscard]] std::expected<void, std::string> install_deb_package(std::string_view package,
                                                                   const UpdaterConfig& config);

// The folder the .deb waits in while apt-get installs it: the configured
// one, else "tessolin-installer" in $XDG_CACHE_HOME (when absolute) or ~/.cache.
[[nodiscard]] std::expected<std::string, std::string> deb_download_folder(const UpdaterConfig& config);

}  // namespace tessolin::updater
