#pragma once

#include <string>
#include <string_view>

namespace tessolin::updater {

// How this copy of the program came onto the machine, which decides how it
// can be updated.
enum class InstallKind {
  Deb,     // dpkg owns the program file: updates go through the package manager
  TarGz,   // a copy in a folder this user may write: swapped in place
  System,  // a copy the user may not change: the system's package manager updates it
};

// The name the update endpoint and the release's platform keys use.
[[nodiscard]] std::string_view bundle_type_name(InstallKind kind);

// Works out how the program file at `executable_path` was installed, from
// dpkg's lists of installed files in `dpkg_info_dir` and from whether its
// folder may be written.
[[nodiscard]] InstallKind detect_install_kind(const std::string& executable_path,
                                              const std::string& dpkg_info_dir = "/var/lib/dpkg/info");

// True when one of dpkg's file lists in `dpkg_info_dir` names the path.
[[nodiscard]] bool dpkg_owns(const std::string& path, const std::string& dpkg_info_dir);

// The running program's kind, worked out once; safe from any thread.
[[nodiscard]] InstallKind running_install_kind();

}  // namespace tessolin::updater
