#include "core/privileged_helper.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace tessolin {
namespace {

// Where close_range is missing (older kernels), the descriptors /proc lists.
void close_listed_descriptors() {
  std::vector<int> open;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name(entry->d_name);
      if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
      const int fd = std::atoi(entry->d_name);
      if (fd > STDERR_FILENO && fd != own) open.push_back(fd);
    }
    ::closedir(folder);
  }
  for (const int fd : open) ::close(fd);
}

}  // namespace

void begin_privileged_helper(const std::optional<std::string>& test_path) {
  ::clearenv();
  ::setenv("PATH", test_path ? test_path->c_str() : privileged_path, 1);
  ::umask(022);
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) close_listed_descriptors();
}

}  // namespace tessolin
