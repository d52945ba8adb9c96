#include "updater/install_kind.hpp"

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/file_io.hpp"
#include "updater/updater.hpp"

namespace tessolin::updater {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool list_names(const std::string& list_text, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::string line = "\n" + path + "\n";
    if (list_text.starts_with(line.substr(1)) || list_text.find(line) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view bundle_type_name(InstallKind kind) {
  switch (kind) {
    case InstallKind::Deb: return "deb";
    case InstallKind::TarGz: return "tar.gz";
    case InstallKind::System: return "system";
  }
  return "system";
}

bool dpkg_owns(const std::string& path, const std::string& dpkg_info_dir) {
  // On a merged-/usr system the file may be listed under /bin while the
  // running program's path reads /usr/bin, and the other way round.
  std::vector<std::string> paths{path};
  if (path.starts_with("/usr/")) {
    paths.push_back(path.substr(4));
  } else {
    paths.push_back("/usr" + path);
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(dpkg_info_dir.c_str()));
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(".list")) continue;
    auto text = read_whole_file(dpkg_info_dir + "/" + std::string(name));
    if (text && list_names(*text, paths)) return true;
  }
  return false;
}

InstallKind detect_install_kind(const std::string& executable_path, const std::string& dpkg_info_dir) {
  // dpkg comes first: root may write anywhere, yet a packaged file must still
  // be replaced through the package manager so its records stay true.
  if (dpkg_owns(executable_path, dpkg_info_dir)) return InstallKind::Deb;
  const std::string folder = parent_directory(executable_path);
  if (!folder.empty() && ::access(folder.c_str(), W_OK) == 0) return InstallKind::TarGz;
  return InstallKind::System;
}

InstallKind running_install_kind() {
  static std::once_flag once;
  static InstallKind kind = InstallKind::System;
  std::call_once(once, [] {
    if (auto path = running_executable_path()) kind = detect_install_kind(*path);
  });
  return kind;
}

}  // namespace tessolin::updater
