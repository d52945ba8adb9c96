#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace tessolin {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec from the start: commands run on several worker threads and
  // a pipe must never leak into another command's child.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
 public:
  SpawnActions() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnActions() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

struct Spawned {
  pid_t pid;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

std::expected<Spawned, SpawnError> spawn_with_pipes(std::string_view program,
                                                    std::span<const std::string> args) {
  auto out = make_pipe();
  if (!out) return std::unexpected(SpawnError{out.error()});
  auto err = make_pipe();
  if (!err) return std::unexpected(SpawnError{err.error()});

  SpawnActions spawn;
  int rc = ::posix_spawn_file_actions_addopen(&spawn.actions_, STDIN_FILENO, "/dev/null",
                                              O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&spawn.actions_, out->write_end.get(),
                                                       STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&spawn.actions_, err->write_end.get(),
                                                       STDERR_FILENO);
  // The child starts with default signal handling and nothing blocked, whatever
  // the worker thread that launched it had set up.
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&spawn.attributes_, &all_signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&spawn.attributes_, &no_signals);
  if (rc == 0) {
    rc = ::posix_spawnattr_setflags(&spawn.attributes_,
                                    POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (rc != 0) return std::unexpected(SpawnError{rc});

  std::string program_name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program_name.data());
  std::vector<std::string> arg_copies(args.begin(), args.end());
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, program_name.c_str(), &spawn.actions_, &spawn.attributes_,
                      argv.data(), environ);
  if (rc != 0) return std::unexpected(SpawnError{rc});
  return Spawned{pid, std::move(out->read_end), std::move(err->read_end)};
}

std::expected<ExitStatus, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return ExitStatus{code == 0, code};
  }
  return ExitStatus{false, std::nullopt};
}

// Reads both pipes together until each reports end of input, so a child that
// fills one pipe never stalls while the other is being read.
void drain_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 65536> buffer;
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

PipedChild::PipedChild(pid_t pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
    : pid_(pid), stdout_pipe_(std::move(stdout_pipe)), stderr_pipe_(std::move(stderr_pipe)) {}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(other.pid_),
      stdout_pipe_(std::move(other.stdout_pipe_)),
      stderr_pipe_(std::move(other.stderr_pipe_)) {
  other.pid_ = -1;
}

PipedChild::~PipedChild() {
  close_pipes();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    (void)wait_for(pid_);
  }
}

void PipedChild::close_pipes() {
  stdout_pipe_.reset();
  stderr_pipe_.reset();
}

std::expected<ExitStatus, int> PipedChild::wait() {
  if (pid_ <= 0) return std::unexpected(ECHILD);
  auto status = wait_for(pid_);
  pid_ = -1;
  return status;
}

std::expected<ProcessOutput, SpawnError> run_captured(std::string_view program,
                                                      std::span<const std::string> args) {
  auto spawned = spawn_with_pipes(program, args);
  if (!spawned) return std::unexpected(spawned.error());

  ProcessOutput output;
  drain_both(spawned->stdout_read.get(), spawned->stderr_read.get(), output.stdout_bytes,
             output.stderr_bytes);
  auto status = wait_for(spawned->pid);
  if (status) {
    output.success = status->success;
    output.exit_code = status->exit_code;
  }
  return output;
}

std::expected<ProcessOutput, SpawnError> run_captured(std::string_view program,
                                                      std::initializer_list<std::string> args) {
  return run_captured(program, std::span<const std::string>(args.begin(), args.size()));
}

std::expected<PipedChild, SpawnError> spawn_piped(std::string_view program,
                                                  std::span<const std::string> args) {
  auto spawned = spawn_with_pipes(program, args);
  if (!spawned) return std::unexpected(spawned.error());
  return PipedChild(spawned->pid, std::move(spawned->stdout_read),
                    std::move(spawned->stderr_read));
}

std::string docker_cli_path(std::span<const std::string_view> candidates) {
  for (const std::string_view candidate : candidates) {
    struct stat info {};
    if (::stat(std::string(candidate).c_str(), &info) == 0) return std::string(candidate);
  }
  return std::string(DOCKER_PROGRAM);
}

std::string docker_cli_path() {
  static constexpr std::array<std::string_view, 2> candidates{"/usr/bin/docker",
                                                              "/usr/local/bin/docker"};
  return docker_cli_path(candidates);
}

}  // namespace tessolin
