#include "updater/install_deb.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/file_io.hpp"
#include "core/home.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tessolin::updater {
namespace {

// Leaves the downloaded package behind in no case.
class PrivateFolder {
 public:
  explicit PrivateFolder(std::string path) : path_(std::move(path)) {}
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::expected<void, int> write_new_file(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t step = ::write(fd, content.data() + written, content.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(step);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return std::unexpected(errno);
  return {};
}

std::string telling_line(std::string_view bytes) {
  // apt-get marks its errors with "E: "; pkexec says what went wrong first.
  const std::string all = trimmed_text(bytes);
  std::string first;
  for (const std::string_view line : split_lines(all)) {
    std::string text = trimmed_text(line);
    if (text.starts_with("E: ")) return text;
    if (first.empty()) first = std::move(text);
  }
  return first;
}

}  // namespace

std::expected<std::string, std::string> deb_download_folder(const UpdaterConfig& config) {
  if (!config.download_dir.empty()) return config.download_dir;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/tessolin-installer";
  auto home = home_directory();
  if (!home) return std::unexpected(std::string("The update cannot be stored: the home folder is unknown."));
  return *home + "/.cache/tessolin-installer";
}

std::expected<void, std::string> install_deb_package(std::string_view package, const UpdaterConfig& config) {
  auto folder = deb_download_folder(config);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = create_directories(*folder); !made) {
    return std::unexpected("The update cannot be stored in " + *folder + ": " + system_error_text(made.error()));
  }
  // A fresh folder only this user can enter; the file's name is ours, never
  // taken from the server, and its path is absolute, so apt-get reads it as
  // a local package file and nothing in it can become an option.
  std::string pattern = *folder + "/update-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("The update cannot be stored in " + *folder + ": " + system_error_text(errno));
  }
  const PrivateFolder staging(pattern);
  const std::string deb = std::filesystem::absolute(staging.path() + "/" + config.program_name + ".deb");
  if (auto written = write_new_file(deb, package); !written) {
    return std::unexpected("The update cannot be stored in " + staging.path() + ": " +
                           system_error_text(written.error()));
  }

  const std::vector<std::string> args{"/usr/bin/apt-get", "-o", "DPkg::Lock::Timeout=120", "install", "-y", deb};
  auto run = run_captured(config.pkexec_program, args);
  if (!run) {
    if (run.error().error_number == ENOENT) {
      return std::unexpected(std::string(
          "Installing the update needs pkexec, which is not installed. Install the pkexec package, or "
          "update Tessolin Installer with your system's package manager."));
    }
    return std::unexpected("pkexec could not be started: " + system_error_text(run.error().error_number));
  }
  if (run->success) return {};
  if (!run->exit_code) {
    return std::unexpected(std::string("The package manager was stopped before the update was installed."));
  }
  // pkexec's own exit codes: 126 when the prompt was dismissed, 127 when
  // the system refused or could not ask.
  if (*run->exit_code == 126) {
    return std::unexpected(std::string(
        "The administrator password prompt was cancelled, so nothing was installed."));
  }
  std::string details = telling_line(run->stderr_bytes);
  if (*run->exit_code == 127) {
    return std::unexpected("The system did not allow installing the update as administrator" +
                           (details.empty() ? std::string(".") : ": " + details));
  }
  return std::unexpected("apt-get could not install the update (exit status " +
                         std::to_string(*run->exit_code) + ")" + (details.empty() ? "." : ": " + details));
}

}  // namespace tessolin::updater
