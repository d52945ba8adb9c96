#include "core/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessolin {

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    // A relative HOME would put the settings, the cache and the clients'
    // files wherever the program happens to be started.
    if (*home != '/') return std::nullopt;
    return std::string(home);
  }
  return user_database_home(::getuid());
}

std::optional<std::string> user_database_home(uid_t uid) {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::string join_below(std::string_view home, std::span<const std::string_view> components) {
  std::string path(home);
  for (const std::string_view component : components) {
    if (!path.ends_with('/')) path.push_back('/');
    path.append(component);
  }
  return path;
}

}  // namespace tessolin
