// Window benchmark: how soon a window's first frame is there (the message box's, and the installer
// window's with its own skin and pictures), how long a redraw of a card takes, and
// how much memory a window run needs.
//   - on a display (SDL2 under an Xvfb of the benchmark's own): from the run's start (the process
//     started) and from the window's creation to its first frame on the X server's screen, read
//     back from the server;
//   - headless: from the run's start and from the creation to the first frame drawn (a screenshot);
//   - one redraw of a 664 x 480 card (placing and drawing; the median of 200);
//   - the window process's peak memory (VmHWM).
//
//   bench_window [--runs N]
//
// Runs in a temporary machine root. Exit status: 0 when the median first frame on the display comes
// within 100 ms of the run's start, a redraw within 8 ms and the peak memory within 60 MiB; 2 when
// not; 1 when a step fails. Xvfb is installed by scripts/setup.sh.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "tools/bench_window/bench_skin.h"
#include "tools/bench_window/child.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// The child's "key value" lines once it has ended; none when it failed.
std::optional<std::map<std::string, long long>> Finish(Child& child) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::map<std::string, long long> values;
  std::istringstream lines(text);
  for (std::string key; lines >> key;) lines >> values[key];
  return values;
}

// Xvfb on a display number it picks itself; the process and its display.
std::optional<std::pair<pid_t, std::string>> StartXvfb() {
  Child xvfb = Spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                      "-noreset", "-br"},
                     {});
  if (xvfb.pid < 0) return std::nullopt;
  pollfd ready{xvfb.out, POLLIN, 0};
  std::string number;
  char c;
  while (poll(&ready, 1, 20000) == 1 && read(xvfb.out, &c, 1) == 1 && c != '\n') number.push_back(c);
  close(xvfb.out);
  if (number.empty()) {
    kill(xvfb.pid, SIGTERM);
    waitpid(xvfb.pid, nullptr, 0);
    return std::nullopt;
  }
  return std::make_pair(xvfb.pid, ":" + number);
}

// Polls the X server until the box's background shows at its place; the time then.
std::optional<int64_t> WaitForFrame(Display* display) {
  const int64_t give_up = bench::MonotonicNs() + 20'000'000'000;
  while (bench::MonotonicNs() < give_up) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), bench::kBoxX + 10, bench::kBoxY + 150, 1, 1,
                              AllPlanes, ZPixmap);
    if (image != nullptr) {
      const unsigned long pixel = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      if ((pixel & 0xFF) > 0x10 && ((pixel >> 8) & 0xFF) > 0x10) return bench::MonotonicNs();
    }
    usleep(200);
  }
  return std::nullopt;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--child") {
    return bench::RunChild(std::string(argv[2]) == "sdl", argv[3], std::atoi(argv[4]),
                           argc >= 6 && std::string(argv[5]) == "installer");
  }
  int runs = 5;
  if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));

  std::string pattern = (fs::temp_directory_path() / "bench-window-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  setenv(platform::kMachineRootEnv, root.c_str(), 1);
  if (!platform::InitMachineRoot(root)) return 1;
  const fs::path zip = root / "skin.zip";
  std::ofstream(zip, std::ios::binary) << bench::BenchSkinZip();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto use_backend = [](const char* backend) {
    nlohmann::json settings = platform::Settings();
    settings["ui_backend"] = backend;
    return platform::WriteSettings(settings);
  };

  // Headless.
  std::vector<double> headless_start, headless_create, headless_cpu, redraw_p50, redraw_max, headless_peak;
  if (!use_backend("headless")) return 1;
  for (int i = 0; i < runs; ++i) {
    const int64_t spawned = bench::MonotonicNs();
    Child child = Spawn({self, "--child", "headless", zip.string(), "0"}, {"DISPLAY="});
    std::optional<std::map<std::string, long long>> got = Finish(child);
    if (!got) {
      std::fprintf(stderr, "bench_window: the headless run failed\n");
      return 1;
    }
    headless_start.push_back(((*got)["frame_ns"] - spawned) / 1e6);
    headless_create.push_back(((*got)["frame_ns"] - (*got)["create_ns"]) / 1e6);
    headless_cpu.push_back(((*got)["frame_cpu_ns"] - (*got)["create_cpu_ns"]) / 1e6);
    redraw_p50.push_back((*got)["redraw_p50_ns"] / 1e6);
    redraw_max.push_back((*got)["redraw_max_ns"] / 1e6);
    headless_peak.push_back((*got)["peak_kib"] / 1024.0);
  }

  std::vector<double> installer_headless_create;
  for (int i = 0; i < runs; ++i) {
    Child child = Spawn({self, "--child", "headless", zip.string(), "0", "installer"}, {"DISPLAY="});
    std::optional<std::map<std::string, long long>> got = Finish(child);
    if (!got) {
      std::fprintf(stderr, "bench_window: the installer window's headless run failed\n");
      return 1;
    }
    installer_headless_create.push_back(((*got)["frame_ns"] - (*got)["create_ns"]) / 1e6);
  }

  // On a display.
  std::optional<std::pair<pid_t, std::string>> xvfb = StartXvfb();
  if (!xvfb) {
    std::fprintf(stderr, "bench_window: Xvfb did not start (scripts/setup.sh installs xvfb)\n");
    return 1;
  }
  setenv("DISPLAY", xvfb->second.c_str(), 1);
  Display* display = XOpenDisplay(nullptr);
  std::vector<double> screen_start, screen_create, screen_cpu, screen_peak;
  bool failed = display == nullptr || !use_backend("sdl");
  for (int i = 0; i < runs && !failed; ++i) {
    const int64_t spawned = bench::MonotonicNs();
    Child child = Spawn({self, "--child", "sdl", zip.string(), "300"}, {});
    std::optional<int64_t> shown = WaitForFrame(display);
    std::optional<std::map<std::string, long long>> got = Finish(child);
    if (!shown || !got) {
      std::fprintf(stderr, "bench_window: the run on the display failed\n");
      failed = true;
      break;
    }
    screen_start.push_back((*shown - spawned) / 1e6);
    screen_create.push_back((*shown - (*got)["create_ns"]) / 1e6);
    screen_cpu.push_back(((*got)["frame_cpu_ns"] - (*got)["create_cpu_ns"]) / 1e6);
    screen_peak.push_back((*got)["peak_kib"] / 1024.0);
    usleep(100000);  // the previous window gone from the screen
  }
  std::vector<double> installer_screen_start, installer_screen_create, installer_screen_peak;
  for (int i = 0; i < runs && !failed; ++i) {
    const int64_t spawned = bench::MonotonicNs();
    Child child = Spawn({self, "--child", "sdl", zip.string(), "300", "installer"}, {});
    std::optional<int64_t> shown = WaitForFrame(display);
    std::optional<std::map<std::string, long long>> got = Finish(child);
    if (!shown || !got) {
      std::fprintf(stderr, "bench_window: the installer window's run on the display failed\n");
      failed = true;
      break;
    }
    installer_screen_start.push_back((*shown - spawned) / 1e6);
    installer_screen_create.push_back((*shown - (*got)["create_ns"]) / 1e6);
    installer_screen_peak.push_back((*got)["peak_kib"] / 1024.0);
    usleep(100000);
  }
  if (display != nullptr) XCloseDisplay(display);
  kill(xvfb->first, SIGTERM);
  waitpid(xvfb->first, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (failed) return 1;

  double load = 0;
  if (std::ifstream loadavg("/proc/loadavg"); loadavg >> load) {}
  std::printf("medians of %d runs (load average %.1f on %ld processors)\n", runs, load, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-44s %10s %12s\n", "", "ms", "peak MiB");
  std::printf("%-44s %10.1f %12.1f\n", "first frame on the display, from run start", Median(screen_start), Median(screen_peak));
  std::printf("%-44s %10.1f\n", "first frame on the display, from creation", Median(screen_create));
  std::printf("%-44s %10.1f\n", "  the same in CPU time of the window process", Median(screen_cpu));
  std::printf("%-44s %10.1f %12.1f\n", "first headless frame, from run start", Median(headless_start), Median(headless_peak));
  std::printf("%-44s %10.1f\n", "first headless frame, from creation", Median(headless_create));
  std::printf("%-44s %10.1f\n", "  the same in CPU time of the window process", Median(headless_cpu));
  std::printf("%-44s %10.1f %12.1f\n", "installer window on the display, from start", Median(installer_screen_start),
              Median(installer_screen_peak));
  std::printf("%-44s %10.1f\n", "installer window on the display, from creation", Median(installer_screen_create));
  std::printf("%-44s %10.1f\n", "installer window headless, from creation", Median(installer_headless_create));
  std::printf("%-44s %10.2f\n", "redraw of a 664x480 card (median of 200)", Median(redraw_p50));
  std::printf("%-44s %10.2f\n", "redraw of a 664x480 card (slowest of 200)", Median(redraw_max));
  const double peak = std::max(Median(screen_peak), Median(headless_peak));
  const bool met = Median(screen_start) <= 100 && Median(redraw_p50) <= 8 && peak <= 60;
  std::printf("goals (first frame within 100 ms of the run's start, a redraw within 8 ms, memory within 60 MiB): %s\n",
              met ? "met" : "not met");
  return met ? 0 : 2;
}
