#include "commands/image.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "commands/container_engine.hpp"
#include "core/process.hpp"
#include "core/progress.hpp"
#include "core/text.hpp"

namespace tessolin {
namespace {

struct StreamContent {
  std::string bytes;
  std::optional<int> read_error;  // errno of a failed read; reading stopped there
  std::size_t reported = 0;       // bytes already handed to the progress observer
};

// Hands each line that is complete by now to the progress observer, so that a
// watcher sees the pull's layers as they arrive rather than at the end.
void report_new_lines(StreamContent& stream) {
  std::size_t end = 0;
  while ((end = stream.bytes.find('\n', stream.reported)) != std::string::npos) {
    std::string_view line(stream.bytes.data() + stream.reported, end - stream.reported);
    if (line.ends_with('\r')) line.remove_suffix(1);
    report_progress(line);
    stream.reported = end + 1;
  }
}

// Both pipes are read together so that a pull that fills its stderr pipe
// cannot stall while stdout is still open; the lines keep stdout first.
std::array<StreamContent, 2> read_both(int out_fd, int err_fd) {
  std::array<StreamContent, 2> streams;
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<char, 65536> buffer;
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd >= 0) streams[i].read_error = error;
      }
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        streams[i].bytes.append(buffer.data(), static_cast<std::size_t>(n));
        report_new_lines(streams[i]);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) streams[i].read_error = errno;
      fds[i].fd = -1;
      --open_count;
    }
  }
  return streams;
}

}  // namespace

void append_output_lines(std::string_view bytes, std::string_view error_prefix,
                         std::vector<std::string>& lines) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = bytes.substr(start);
      start = bytes.size();
    } else {
      line = bytes.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = end + 1;
    }
    if (is_valid_utf8(line)) {
      lines.emplace_back(line);
    } else {
      lines.push_back("[" + std::string(error_prefix) + ": stream did not contain valid UTF-8]");
    }
  }
}

std::string server_image_name() { return engine_image(find_container_engine(), server_image); }

std::expected<std::vector<std::string>, std::string> pull_tessolin_image() {
  const ContainerEngine engine = find_container_engine();
  const std::string image = engine_image(engine, server_image);
  const std::array<std::string, 2> args{"pull", image};
  auto child = spawn_piped(engine.program, args);
  if (!child) {
    return std::unexpected(engine_text(engine, "Failed to start 'docker pull " + image + "': " +
                                                   system_error_text(child.error().error_number) +
                                                   ". Ensure Docker is installed and running."));
  }

  const auto streams = read_both(child->stdout_fd(), child->stderr_fd());
  child->close_pipes();
  std::vector<std::string> lines;
  append_output_lines(streams[0].bytes, "read error", lines);
  if (streams[0].read_error) {
    lines.push_back("[read error: " + system_error_text(*streams[0].read_error) + "]");
  }
  append_output_lines(streams[1].bytes, "stderr read error", lines);
  if (streams[1].read_error) {
    lines.push_back("[stderr read error: " + system_error_text(*streams[1].read_error) + "]");
  }

  auto status = child->wait();
  if (!status) {
    return std::unexpected(engine_text(engine, "Failed to wait for docker pull process: " +
                                                   system_error_text(status.error()) +
                                                   ". The process may have been interrupted."));
  }
  if (status->success) return lines;

  std::string output;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) output += '\n';
    output += lines[i];
  }
  return std::unexpected(engine_text(engine, "docker pull failed with exit code " +
                                                 std::to_string(status->exit_code.value_or(-1))) +
                         ". Output:\n" + output);
}

}  // namespace tessolin
