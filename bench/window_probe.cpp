// Measures a window program from the outside, the same way for the installer
// and for the floor, on the X display in DISPLAY:
//   window_probe paint INSTALLER FLOOR RUNS    spawn to first paint, median of RUNS each
//   window_probe memory INSTALLER FLOOR SECONDS  PSS of each program and its WebKit
//                                                 processes SECONDS after first paint
// First paint is the moment the screen area where the centred 700 × 550
// window appears first shows page content: a blank or single-colour window
// has a few colours, rendered text and controls have many.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WIDTH = 700;
constexpr int HEIGHT = 550;
constexpr std::size_t CONTENT_COLOURS = 16;
// Only a band across the top of the window is read, where the page's heading
// is: reading the whole area every few milliseconds would load the X server
// the programs draw through.
constexpr int BAND = 120;

struct Area {
  int x;
  int y;
};

Area window_area(Display* display) {
  const int screen = DefaultScreen(display);
  return {(DisplayWidth(display, screen) - WIDTH) / 2, (DisplayHeight(display, screen) - HEIGHT) / 2};
}

std::size_t colours_in_area(Display* display, Area area) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, WIDTH, BAND,
                            AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::unordered_set<unsigned long> colours;
  for (int y = 0; y < BAND && colours.size() < CONTENT_COLOURS; y += 2) {
    for (int x = 0; x < WIDTH; x += 2) colours.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return colours.size();
}

pid_t spawn(const std::string& program) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Waits until the window area is empty again, so that a run never sees the
// previous run's window.
void wait_until_clear(Display* display, Area area) {
  while (colours_in_area(display, area) > 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::optional<double> first_paint_ms(Display* display, Area area, pid_t pid, Clock::time_point start) {
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (colours_in_area(display, area) >= CONTENT_COLOURS) {
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return std::nullopt;
}

std::optional<double> measure_paint(Display* display, const std::string& program) {
  const Area area = window_area(display);
  wait_until_clear(display, area);
  const auto start = Clock::now();
  const pid_t pid = spawn(program);
  const auto painted = first_paint_ms(display, area, pid, start);
  stop(pid);
  return painted;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t at = 0; at < tree.size(); ++at) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      fields >> state >> parent;
      if (parent == tree[at]) tree.push_back(std::stoi(name));
    }
  }
  return tree;
}

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(4096, '\n');
  }
  return 0;
}

struct Memory {
  double mib = 0;
  std::size_t processes = 0;
};

std::optional<Memory> measure_memory(Display* display, const std::string& program, int seconds) {
  const Area area = window_area(display);
  wait_until_clear(display, area);
  const auto start = Clock::now();
  const pid_t pid = spawn(program);
  if (!first_paint_ms(display, area, pid, start)) {
    stop(pid);
    return std::nullopt;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Memory memory;
  long total = 0;
  for (const pid_t member : descendants(pid)) {
    const long pss = pss_kib(member);
    if (pss > 0) {
      total += pss;
      ++memory.processes;
    }
  }
  memory.mib = static_cast<double>(total) / 1024.0;
  stop(pid);
  return memory;
}

int usage() {
  std::fprintf(stderr,
               "usage: window_probe paint INSTALLER FLOOR RUNS | memory INSTALLER FLOOR SECONDS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return usage();
  const std::string mode = argv[1];
  const std::string installer = argv[2];
  const std::string floor = argv[3];
  const int count = std::atoi(argv[4]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_probe: cannot open the display\n");
    return 1;
  }
  if (mode == "paint") {
    std::vector<double> ours;
    std::vector<double> floors;
    // Interleaved, so that a slow phase of the machine hits both alike.
    for (int run = 0; run < count; ++run) {
      const auto a = measure_paint(display, installer);
      const auto b = measure_paint(display, floor);
      if (!a || !b) {
        std::fprintf(stderr, "window_probe: a program never painted\n");
        return 1;
      }
      ours.push_back(*a);
      floors.push_back(*b);
    }
    const double mine = median(ours);
    const double base = median(floors);
    std::printf("spawn to first paint (median of %d): installer %.1f ms, floor %.1f ms, ratio %.2f\n",
                count, mine, base, mine / base);
    return 0;
  }
  if (mode == "memory") {
    const auto mine = measure_memory(display, installer, count);
    const auto base = measure_memory(display, floor, count);
    if (!mine || !base) {
      std::fprintf(stderr, "window_probe: a program never painted\n");
      return 1;
    }
    std::printf(
        "PSS %d s after first paint: installer %.1f MiB (%zu processes), floor %.1f MiB (%zu processes), "
        "ratio %.2f\n",
        count, mine->mib, mine->processes, base->mib, base->processes, mine->mib / base->mib);
    return 0;
  }
  return usage();
}
