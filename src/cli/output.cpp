#include "cli/output.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "commands/image.hpp"
#include "core/text.hpp"

namespace tessolin::cli {
namespace {

constexpr std::string_view tick = "\u2713";
constexpr std::string_view cross = "\u2717";
constexpr std::string_view green = "\x1b[32m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view plain_colour = "\x1b[0m";
// Back to the start of the line and clear it, for the bar redrawn in place.
constexpr std::string_view redraw = "\r\x1b[K";
constexpr std::size_t bar_width = 30;

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool colour_wanted() {
  // https://no-color.org: any non-empty NO_COLOR turns colour off.
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (no_colour == nullptr || *no_colour == '\0') && (term == nullptr || std::string_view(term) != "dumb");
}

// Continuation lines of a text with line breaks line up under its first line.
std::string indented(std::string_view text, std::size_t width) {
  std::string result;
  for (const std::string_view line : split_lines(text)) {
    if (!result.empty()) result += "\n" + std::string(width, ' ');
    result += line;
  }
  return result;
}

// How far one layer of a pull has come, from the status Docker prints for it.
std::optional<double> layer_share(std::string_view status) {
  constexpr std::array<std::pair<std::string_view, double>, 8> steps{{
      {"Pulling fs layer", 0.0},
      {"Waiting", 0.0},
      {"Downloading", 0.25},
      {"Verifying Checksum", 0.5},
      {"Download complete", 0.5},
      {"Extracting", 0.75},
      {"Pull complete", 1.0},
      {"Already exists", 1.0},
  }};
  for (const auto& [prefix, share] : steps) {
    if (status.starts_with(prefix)) return share;
  }
  return std::nullopt;
}

}  // namespace

Output::Output(bool json)
    : json_(json),
      stdout_terminal_(::isatty(STDOUT_FILENO) == 1),
      stderr_terminal_(::isatty(STDERR_FILENO) == 1),
      colour_(stdout_terminal_ && colour_wanted()) {}

std::string Output::mark(bool good) const {
  if (!stdout_terminal_) return good ? "ok    " : "failed";
  const std::string symbol(good ? tick : cross);
  if (!colour_) return symbol;
  return std::string(good ? green : red) + symbol + std::string(plain_colour);
}

void Output::marked(std::string_view mark, std::string_view text) const {
  if (json_) return;
  const std::size_t width = stdout_terminal_ ? 2 : 7;
  write(stdout, std::string(mark) + " " + indented(lossy_text(text), width) + "\n");
}

void Output::item(bool good, std::string_view text) const { marked(mark(good), text); }

void Output::listed(bool good, std::string_view text) const {
  if (stdout_terminal_) {
    marked(mark(good), text);
  } else if (!json_) {
    write(stdout, indented(lossy_text(text), 0) + "\n");
  }
}

void Output::line(std::string_view text) const {
  if (!json_) write(stdout, indented(lossy_text(text), 0) + "\n");
}

void Output::note(std::string_view text) const { write(stderr, lossy_text(text) + "\n"); }

void Output::document(std::string_view json_text) const { write(stdout, std::string(json_text) + "\n"); }

ProgressLine::ProgressLine(const Output& output, std::string label)
    : terminal_(output.stderr_is_terminal()), label_(std::move(label)) {
  if (!terminal_) write(stderr, label_ + "\u2026\n");
}

ProgressLine::~ProgressLine() {
  if (drawn_) write(stderr, "\n");
}

void ProgressLine::show(std::optional<double> fraction, std::string_view figure, std::size_t step) {
  if (!terminal_) return;
  std::string bar(bar_width, '-');
  if (fraction) {
    const auto filled = static_cast<std::size_t>(std::clamp(*fraction, 0.0, 1.0) * bar_width + 0.5);
    std::fill_n(bar.begin(), filled, '#');
  } else {
    // A block that runs across the bar and back.
    constexpr std::size_t block = 6;
    const std::size_t span = bar_width - block;
    const std::size_t at = step % (2 * span);
    std::fill_n(bar.begin() + static_cast<std::ptrdiff_t>(at <= span ? at : 2 * span - at), block, '#');
  }
  write(stderr, std::string(redraw) + label_ + " [" + bar + "] " + std::string(figure));
  drawn_ = true;
}

void ProgressLine::plain(std::string_view text) const {
  if (!terminal_) write(stderr, "  " + lossy_text(text) + "\n");
}

TickingProgress::TickingProgress(const Output& output, std::string label, State state)
    : line_(output, std::move(label)), state_(std::move(state)) {
  if (!line_.on_terminal()) return;
  redraw();
  ticker_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      redraw();
    }
  });
}

TickingProgress::~TickingProgress() {
  if (ticker_.joinable()) {
    ticker_.request_stop();
    ticker_.join();
    redraw();
  }
}

void TickingProgress::redraw() {
  if (!line_.on_terminal()) return;
  std::lock_guard lock(mutex_);
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  const auto [fraction, figure] = state_(elapsed);
  line_.show(fraction, figure, step_++);
}

PullProgress::PullProgress(const Output& output)
    : progress_(output, "Pulling " + server_image_name(),
                [this](std::chrono::seconds elapsed) { return state(elapsed); }) {}

std::pair<std::optional<double>, std::string> PullProgress::state(std::chrono::seconds elapsed) {
  std::lock_guard lock(mutex_);
  if (complete_) return {1.0, "100%"};
  if (layers_.empty()) return {std::nullopt, std::to_string(elapsed.count()) + " s"};
  double done = 0.0;
  for (const auto& [layer, layer_done] : layers_) done += layer_done;
  const double fraction = done / static_cast<double>(layers_.size());
  return {fraction, std::to_string(static_cast<int>(fraction * 100)) + "%"};
}

void PullProgress::on_line(std::string_view line) {
  progress_.plain(line);
  {
    std::lock_guard lock(mutex_);
    // A layer's line reads "ID: status"; the lines about the whole image
    // ("latest: Pulling from ...", "Digest: ...") name no layer status.
    const std::size_t colon = line.find(": ");
    if (line.starts_with("Status: ")) {
      complete_ = true;
    } else if (colon != std::string_view::npos) {
      if (const auto share = layer_share(line.substr(colon + 2))) {
        layers_.insert_or_assign(std::string(line.substr(0, colon)), *share);
      }
    }
  }
  progress_.redraw();
}

WaitProgress::WaitProgress(const Output& output, std::string label, std::chrono::seconds limit)
    : progress_(output, std::move(label), [limit](std::chrono::seconds elapsed) {
        return std::pair<std::optional<double>, std::string>(
            static_cast<double>(elapsed.count()) / static_cast<double>(limit.count()),
            std::to_string(elapsed.count()) + " s of " + std::to_string(limit.count()) + " s");
      }) {}

}  // namespace tessolin::cli
