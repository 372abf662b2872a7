// Start-up cost of the installer: the silent installer (TessaroInstaller --mode 2) runs in fresh
// machine roots until its log says "install task made" (the install itself, which asks services
// that are not there, is not start-up: the run is ended there). The median wall time until then is
// measured without tracing, and the system calls until then (with the opens of machine.json and
// registry.db) through strace, beside `tessaro-machine init` alone.
//
//   bench_startup [--runs N] [--bin DIR]
//
// DIR holds the executables (default: this program's folder). strace is installed through apt-get
// when it is missing. Exit status: 0 when a silent start-up makes at most 2,500 system calls and
// opens machine.json at most 5 times, 2 when it does not, 1 when a step fails.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/file_write.h"
#include "platform/core/small_file.h"
#include "tools/bench_startup/strace_count.h"

extern char** environ;

namespace fs = std::filesystem;
using bench::SyscallCount;

namespace {

constexpr long kCallGoal = 2500;
constexpr long kMachineJsonOpenGoal = 5;

struct Program {
  std::string title;
  std::vector<std::string> argv;
};

// A fresh machine root, removed with the object.
class FreshRoot {
 public:
  explicit FreshRoot(const fs::path& bin) {
    std::string pattern = (fs::temp_directory_path() / "tessaro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
    bin_ = bin;
  }
  ~FreshRoot() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  std::string Env() const { return "TESSARO_SYSROOT=" + dir_.string(); }

  // Laid out by the admin tool, elevated as the installer normally runs.
  bool Prepare() const {
    if (dir_.empty()) return false;
    std::string init = (bin_ / "tessaro-machine").string() + " --root '" + dir_.string() + "' init >/dev/null";
    if (std::system(init.c_str()) != 0) return false;
    nlohmann::json machine = nlohmann::json::parse(
        platform::ReadSmallFile(dir_ / "machine.json").value_or(std::string("{}")), nullptr, false);
    if (!machine.is_object()) return false;
    machine["elevated"] = true;
    return platform::WriteHostFile(dir_ / "machine.json", machine.dump(2) + "\n") == 0;
  }

 private:
  fs::path dir_;
  fs::path bin_;
};

constexpr char kStartedLine[] = "install task made";
constexpr char kInstallLog[] = "velmora_install.log";

// The installer's log in the root, once it is there.
std::optional<fs::path> FindLog(const fs::path& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == kInstallLog) return it->path();
  }
  return std::nullopt;
}

bool LogSays(const std::optional<fs::path>& log, const std::string& text) {
  return log && platform::ReadSmallFile(*log).value_or(std::string()).find(text) != std::string::npos;
}

// The traced program: strace's first child.
pid_t TracedChild(pid_t strace) {
  const std::string children = platform::ReadSmallFile("/proc/" + std::to_string(strace) + "/task/" +
                                                       std::to_string(strace) + "/children")
                                   .value_or(std::string());
  return static_cast<pid_t>(std::atoi(children.c_str()));
}

// Runs argv with the root's environment until `until` shows in the installer's log (then the
// program is killed) or the program ends. Wall time in milliseconds; negative when it cannot run.
double RunUntil(const std::vector<std::string>& argv, const FreshRoot& root, const std::string& until, bool traced) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TESSARO_SYSROOT=", 16) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(root.Env());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  std::optional<fs::path> log;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (!until.empty()) {
      if (!log) log = FindLog(root.dir());
      if (LogSays(log, until)) {
        const auto seen = std::chrono::steady_clock::now();
        const pid_t program = traced ? TracedChild(pid) : pid;
        if (program > 0) ::kill(program, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::chrono::duration<double, std::milli>(seen - start).count();
      }
    }
    ::usleep(500);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? T() : values[values.size() / 2];
}

struct Figures {
  double wall_ms = 0;
  SyscallCount calls;
};

// Each run in a root of its own; `init_only` measures laying the root out itself.
bool Measure(const Program& program, const fs::path& bin, int runs, bool init_only, Figures* out) {
  std::vector<double> walls;
  std::vector<long> calls, machine_opens, registry_opens;
  const std::string until = init_only ? "" : kStartedLine;
  for (int traced = 0; traced < 2; ++traced) {
    for (int i = 0; i < runs; ++i) {
      FreshRoot root(bin);
      if (init_only ? root.dir().empty() : !root.Prepare()) return false;
      std::vector<std::string> argv = program.argv;
      if (init_only) argv.insert(argv.begin() + 1, {"--root", root.dir().string()});
      if (!traced) {
        double ms = RunUntil(argv, root, until, false);
        if (ms < 0) return false;
        walls.push_back(ms);
        continue;
      }
      const fs::path record = root.dir().parent_path() / (root.dir().filename().string() + ".strace");
      const bool ran = RunUntil(bench::StraceCommand(argv, record.string()), root, until, true) >= 0;
      const std::string text = platform::ReadSmallFile(record).value_or(std::string());
      std::error_code ec;
      fs::remove(record, ec);
      if (!ran || text.empty()) return false;
      SyscallCount count = bench::CountSyscalls(text, until);
      calls.push_back(count.calls);
      machine_opens.push_back(count.machine_json_opens);
      registry_opens.push_back(count.registry_db_opens);
    }
  }
  out->wall_ms = Median(walls);
  out->calls = {Median(calls), Median(machine_opens), Median(registry_opens)};
  return true;
}

fs::path OwnFolder() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  fs::path bin = OwnFolder();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--bin" && i + 1 < argc) {
      bin = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_startup [--runs N] [--bin DIR]\n");
      return 1;
    }
  }
  if (!bench::EnsureStrace()) {
    std::fprintf(stderr, "bench_startup: strace is missing and could not be installed\n");
    return 1;
  }
  const Program installer{"TessaroInstaller --mode 2", {(bin / "TessaroInstaller").string(), "--mode", "2"}};
  const Program init{"tessaro-machine init", {(bin / "tessaro-machine").string(), "init"}};
  Figures silent, layout;
  if (!Measure(installer, bin, runs, false, &silent) || !Measure(init, bin, runs, true, &layout)) {
    std::fprintf(stderr, "bench_startup: a run failed (executables in %s?)\n", bin.c_str());
    return 1;
  }
  std::printf("medians of %d runs, each in a fresh machine root\n", runs);
  std::printf("%-28s %10s %10s %18s %18s\n", "", "wall ms", "syscalls", "machine.json opens", "registry.db opens");
  for (const auto& [title, f] : {std::pair{installer.title, silent}, std::pair{init.title, layout}}) {
    std::printf("%-28s %10.1f %10ld %18ld %18ld\n", title.c_str(), f.wall_ms, f.calls.calls,
                f.calls.machine_json_opens, f.calls.registry_db_opens);
  }
  const bool met = silent.calls.calls <= kCallGoal && silent.calls.machine_json_opens <= kMachineJsonOpenGoal;
  std::printf("goal (silent start-up: at most %ld system calls, %ld opens of machine.json): %s\n", kCallGoal,
              kMachineJsonOpenGoal, met ? "met" : "not met");
  return met ? 0 : 2;
}
