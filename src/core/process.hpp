#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin {

// Every Docker command the installer runs uses this bare name, searched on the
// inherited PATH; only client configuration files get an absolute path.
inline constexpr std::string_view DOCKER_PROGRAM = "docker";

// A child that started and ended. The C library reserves the names stdout and
// stderr as macros, hence the _bytes suffix.
struct ProcessOutput {
  bool success = false;                 // exited normally with code 0
  std::optional<std::int32_t> exit_code;  // absent when ended by a signal
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The child could not be started at all.
struct SpawnError {
  int error_number = 0;
};

struct ExitStatus {
  bool success = false;
  std::optional<std::int32_t> exit_code;
};

// Owns a file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// A running child whose output streams the caller reads. The caller must call
// wait(); a child left unwaited is killed and reaped when this object dies so
// that no child outlives the command that started it.
class PipedChild {
 public:
  PipedChild(pid_t pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe);
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&&) = delete;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  [[nodiscard]] int stdout_fd() const { return stdout_pipe_.get(); }
  [[nodiscard]] int stderr_fd() const { return stderr_pipe_.get(); }
  void close_pipes();

  // Waits for the child; the error is an errno.
  [[nodiscard]] std::expected<ExitStatus, int> wait();

 private:
  pid_t pid_ = -1;
  UniqueFd stdout_pipe_;
  UniqueFd stderr_pipe_;
};

// Runs a program to completion with stdin from /dev/null and both output
// streams captured in full. A bare program name is searched on the PATH the
// installer inherited; no shell is involved and each argument is passed as is.
[[nodiscard]] std::expected<ProcessOutput, SpawnError> run_captured(
    std::string_view program, std::span<const std::string> args);
[[nodiscard]] std::expected<ProcessOutput, SpawnError> run_captured(
    std::string_view program, std::initializer_list<std::string> args);

// Starts a program with stdout and stderr connected to pipes for the caller.
[[nodiscard]] std::expected<PipedChild, SpawnError> spawn_piped(
    std::string_view program, std::span<const std::string> args);

// The absolute Docker path written into client configuration files.
[[nodiscard]] std::string docker_cli_path();
// The same rule over an explicit candidate list, so tests need not own /usr/bin.
[[nodiscard]] std::string docker_cli_path(std::span<const std::string_view> candidates);

}  // namespace tessolin
