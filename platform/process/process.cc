#include "platform/process/process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/core/host_facts.h"
#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "platform/core/problem_report.h"
#include "platform/core/process_env.h"
#include "platform/core/small_file.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"
#include "platform/crash/crash_signals.h"
#include "platform/crash/thread_start.h"
#include "platform/files/code_trust.h"
#include "platform/process/launch.h"
#include "platform/process/script_interpreter.h"

extern char** environ;

namespace platform {
namespace fs = std::filesystem;

namespace detail {

struct ProcessState {
  pid_t pid = 0;
  UniqueFd pidfd;
  bool child = false;  // started by this process, so this process reaps it
  std::mutex mu;
  bool ended = false;
  std::optional<uint32_t> exit_code;
  std::optional<ProcessTimes> final_times;
  ~ProcessState();
};

}  // namespace detail

namespace {

using detail::ProcessState;

constexpr uint64_t kFileTimeOfUnixEpoch = 116444736000000000ULL;
constexpr uint64_t kHundredNsPerSecond = 10000000ULL;

UniqueFd PidfdOpen(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

uint64_t TicksTo100ns(uint64_t ticks) {
  static const uint64_t hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  return ticks * (kHundredNsPerSecond / hz);
}

uint64_t TimevalTo100ns(const timeval& tv) {
  return static_cast<uint64_t>(tv.tv_sec) * kHundredNsPerSecond + static_cast<uint64_t>(tv.tv_usec) * 10;
}

// The Windows exit code a Linux end status stands for. Ends by a crash signal read as the crash
// table says; an end forced from outside reads as 1.
uint32_t ExitCodeFromStatus(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 1;
  const std::optional<CrashSignal> crash = CrashSignalOf(WTERMSIG(status));
  return crash ? crash->exit_code : 1;
}

std::string ProcText(const fs::path& path) { return ReadSmallFile(path).value_or(std::string()); }

uint64_t BootTimeSeconds() {
  std::istringstream stat(ProcText("/proc/stat"));
  std::string key;
  uint64_t value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
  }
  return 0;
}

std::optional<ProcessTimes> ReadProcTimes(pid_t pid) {
  std::string stat = ProcText("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(paren + 1));
  std::vector<std::string> tokens;
  for (std::string token; fields >> token;) tokens.push_back(token);
  // After the name: field 3 (state) is tokens[0]; utime 14, stime 15, starttime 22.
  if (tokens.size() < 20) return std::nullopt;
  ProcessTimes times;
  times.user = TicksTo100ns(std::stoull(tokens[11]));
  times.kernel = TicksTo100ns(std::stoull(tokens[12]));
  times.creation = kFileTimeOfUnixEpoch + BootTimeSeconds() * kHundredNsPerSecond + TicksTo100ns(std::stoull(tokens[19]));
  return times;
}

// Children whose handles were all closed while they still ran: reaped by one thread as they end.
class Reaper {
 public:
  static Reaper& Get() {
    static NoDestructor<Reaper> reaper;  // lives to process exit, with its thread
    return *reaper;
  }

  void Adopt(pid_t pid, UniqueFd pidfd) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      adopted_.emplace_back(pid, std::move(pidfd));
    }
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  friend class NoDestructor<Reaper>;
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { StartThread([this] { Run(); }).detach(); }

  void Run() {
    for (;;) {
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [pid, fd] : adopted_) fds.push_back({fd.get(), POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      uint64_t drained = 0;
      (void)!::read(wake_, &drained, sizeof drained);
      std::lock_guard<std::mutex> lock(mu_);
      std::erase_if(adopted_, [](const std::pair<pid_t, UniqueFd>& child) {
        int status = 0;
        return ::waitpid(child.first, &status, WNOHANG) != 0;
      });
    }
  }

  std::mutex mu_;
  std::vector<std::pair<pid_t, UniqueFd>> adopted_;
  int wake_;
};

// Children this process started and has not reaped, by id, so that opening one by id shares its state.
std::mutex g_children_mu;
std::unordered_map<pid_t, std::weak_ptr<ProcessState>> g_children;

// Reaps a child that has ended; true when it has. Caller holds state.mu.
bool TryReap(ProcessState& state) {
  if (state.ended) return true;
  // The creation time is read while the ended child still has its /proc entry, before it is reaped.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
    return false;
  }
  std::optional<ProcessTimes> last = ReadProcTimes(state.pid);
  int status = 0;
  rusage usage{};
  pid_t r = ::wait4(state.pid, &status, WNOHANG, &usage);
  if (r == state.pid) {
    state.ended = true;
    state.exit_code = ExitCodeFromStatus(status);
    ProcessTimes times;
    times.creation = last ? last->creation : 0;
    times.kernel = TimevalTo100ns(usage.ru_stime);
    times.user = TimevalTo100ns(usage.ru_utime);
    state.final_times = times;
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    state.ended = true;  // reaped elsewhere: the code is lost
    return true;
  }
  return false;
}

bool PidfdReadable(int pidfd) {
  pollfd fd{pidfd, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

// This process's environment, with the "not elevated" mark for a child started without the machine's
// rights.
std::vector<std::string> ChildEnvironment(bool not_elevated) {
  std::vector<std::string> env;
  const std::string not_elevated_mark = std::string(kNotElevatedEnv) + "=";
  const std::string elevated_mark = std::string(kElevatedEnv) + "=";
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (not_elevated && (entry.starts_with(not_elevated_mark) || entry.starts_with(elevated_mark))) continue;
    env.emplace_back(entry);
  }
  if (not_elevated) env.push_back(not_elevated_mark + "1");
  return env;
}

// The machine root a process names, compared as text; empty for the default root (no root named).
std::string NamedRoot(const char* text) {
  if (!text || !*text) return {};
  std::string root = fs::path(text).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The root named in a process's environment. A process whose environment cannot be read (another
// user's, when this one is not root) counts for the default root. `has_program`: the process runs a
// program file (kernel threads and ended processes do not).
std::string RootOfProcess(const fs::path& proc_dir, bool has_program) {
  std::string environment = ReadSmallFile(proc_dir / "environ").value_or(std::string());
  // A child just started may be seen inside its exec: the kernel sets out its arguments, then its
  // environment, and both read empty before. A started program always has arguments, so none means
  // an exec under way, however long a busy machine keeps it there; an environment still empty a
  // moment after the arguments came is empty. One read of each never tells which it is.
  using Clock = std::chrono::steady_clock;
  constexpr auto kExecLimit = std::chrono::seconds(10);
  constexpr auto kEnvironmentAfterArguments = std::chrono::milliseconds(100);
  const Clock::time_point deadline = Clock::now() + kExecLimit;
  std::optional<Clock::time_point> arguments_seen;
  while (has_program && environment.empty()) {
    if (!ReadLinkTarget(proc_dir / "exe")) break;  // it ended meanwhile
    const Clock::time_point now = Clock::now();
    if (!arguments_seen && !ReadSmallFile(proc_dir / "cmdline").value_or(std::string()).empty()) arguments_seen = now;
    if (now >= deadline || (arguments_seen && now - *arguments_seen >= kEnvironmentAfterArguments)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    environment = ReadSmallFile(proc_dir / "environ").value_or(std::string());
  }
  const std::string wanted = std::string(kMachineRootEnv) + "=";
  for (size_t start = 0; start < environment.size();) {
    size_t end = std::min(environment.find('\0', start), environment.size());
    std::string_view variable(environment.data() + start, end - start);
    if (variable.starts_with(wanted)) return NamedRoot(std::string(variable.substr(wanted.size())).c_str());
    start = end + 1;
  }
  return {};
}

// Refuses to run a program, with a line that names it and says why.
uint32_t Refuse(const fs::path& program, const Result<>& why) {
  ReportProblem("processes: " + program.string() + " is not run: " + why.context());
  return kErrorAccessDenied;
}

// With root's rights a program runs only in root's own machine, from a file (and a script's
// interpreter) that no other account can change, run from its checked descriptor.
struct RootRun {
  std::optional<TrustedCodeFile> program;
  std::optional<Interpreter> interpreter;
};

uint32_t PrepareRootRun(const fs::path& program, Launch* launch, RootRun* run) {
  Result<TrustedCodeFile> checked = OpenTrustedHostCodeFile(program);
  if (!checked.ok()) return Refuse(program, checked.status());
  run->program = std::move(*checked);
  if (Result<> ran = RunCheckedFile(launch, *run->program, &run->interpreter); !ran.ok()) return Refuse(program, ran);
  return kErrorSuccess;
}

}  // namespace

detail::ProcessState::~ProcessState() {
  if (child) {
    std::lock_guard<std::mutex> lock(g_children_mu);
    auto it = g_children.find(pid);
    if (it != g_children.end() && it->second.expired()) g_children.erase(it);
  }
  if (child && !TryReap(*this)) Reaper::Get().Adopt(pid, std::move(pidfd));
}

ProcessHandle::ProcessHandle(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
ProcessHandle::~ProcessHandle() = default;
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;

uint32_t ProcessHandle::pid() const { return state_ ? static_cast<uint32_t>(state_->pid) : 0; }

void ProcessHandle::Close() { state_.reset(); }

uint32_t ProcessHandle::Wait(uint32_t timeout_ms) {
  if (!state_) return kWaitFailed;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->ended || (state_->child && TryReap(*state_))) return kWaitObject0;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms != kInfinite) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }
    pollfd fd{state_->pidfd.get(), POLLIN, 0};
    int rc = ::poll(&fd, 1, wait_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return kWaitFailed;
    if (rc == 0) {
      if (timeout_ms != kInfinite && Clock::now() >= deadline) return kWaitTimedOut;
      continue;
    }
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->child) {
      TryReap(*state_);
    } else {
      state_->ended = true;
    }
    return kWaitObject0;
  }
}

std::optional<uint32_t> ProcessHandle::ExitCode() {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->child) {
    if (!TryReap(*state_)) return kStillActive;
    return state_->exit_code;
  }
  if (!state_->ended && !PidfdReadable(state_->pidfd.get())) return kStillActive;
  state_->ended = true;
  return std::nullopt;
}

std::optional<ProcessTimes> ProcessHandle::Times() const {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->final_times) return state_->final_times;
  if (state_->ended) return std::nullopt;
  return ReadProcTimes(state_->pid);
}

std::optional<std::vector<ProcessEntry>> SnapshotProcesses(WStringView exe_name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return std::nullopt;
  const std::string own_root = NamedRoot(std::getenv(kMachineRootEnv));
  std::vector<ProcessEntry> entries;
  while (dirent* entry = ::readdir(proc.get())) {
    const char* name = entry->d_name;
    if (!*name || std::strspn(name, "0123456789") != std::strlen(name)) continue;
    const fs::path dir = fs::path("/proc") / name;
    const std::optional<fs::path> program = ReadLinkTarget(dir / "exe");
    std::string exe = program ? program->filename().string() : std::string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (program && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    // Whoever may not read a process's program may not read its environment either, and kernel
    // threads have none: such a process belongs to the default root alone, whatever its name.
    if (!program && !own_root.empty()) continue;
    if (!program) {
      // Another user's process, or a kernel thread: only its short name can be read.
      exe = ProcText(dir / "comm");
      if (!exe.empty() && exe.back() == '\n') exe.pop_back();
      if (exe.empty()) continue;
    }
    WString wide_exe = Utf8ToUtf16(exe);
    if (!exe_name.empty() && !EqualsNoCase(wide_exe, exe_name)) continue;
    if (RootOfProcess(dir, /*has_program=*/program.has_value()) != own_root) continue;
    entries.push_back({static_cast<uint32_t>(std::stoul(name)), std::move(wide_exe)});
  }
  std::sort(entries.begin(), entries.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return entries;
}

OpenProcessResult OpenProcess(uint32_t pid) {
  OpenProcessResult result;
  {
    std::lock_guard<std::mutex> lock(g_children_mu);
    auto it = g_children.find(static_cast<pid_t>(pid));
    if (it != g_children.end()) {
      if (auto state = it->second.lock()) {
        result.process = ProcessHandle(std::move(state));
        return result;
      }
    }
  }
  struct stat owner {};
  UniqueFd pidfd = pid == 0 ? UniqueFd() : PidfdOpen(static_cast<pid_t>(pid));
  if (!pidfd.valid() || ::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) != 0) {
    result.error = kErrorInvalidParameter;
    return result;
  }
  if (::geteuid() != 0 && owner.st_uid != ::geteuid()) {
    result.error = kErrorAccessDenied;
    return result;
  }
  auto state = std::make_shared<ProcessState>();
  state->pid = static_cast<pid_t>(pid);
  state->pidfd = std::move(pidfd);
  result.process = ProcessHandle(std::move(state));
  return result;
}

SpawnResult SpawnProcess(const SpawnRequest& request) {
  SpawnResult result;
  if (request.application.empty()) {
    result.error = kErrorFileNotFound;
    return result;
  }
  auto program = ToHostPath(request.application);
  std::error_code ec;
  if (!program) {
    result.error = kErrorPathNotFound;
    return result;
  }
  fs::file_status status = fs::status(*program, ec);
  if (!fs::exists(status)) {
    result.error = fs::is_directory(program->parent_path(), ec) ? kErrorFileNotFound : kErrorPathNotFound;
    return result;
  }
  if (fs::is_directory(status)) {
    result.error = kErrorAccessDenied;
    return result;
  }
  std::optional<fs::path> folder;
  if (!request.working_folder.empty()) {
    folder = ToHostPath(request.working_folder);
    if (!folder || !fs::is_directory(*folder, ec)) {
      result.error = kErrorDirectory;
      return result;
    }
  }

  Launch launch;
  launch.path = program->string();
  if (request.command_line.empty()) {
    launch.argv.push_back(Utf16ToUtf8(request.application));
  } else {
    for (const WString& arg : CommandLineToArgv(request.command_line)) launch.argv.push_back(Utf16ToUtf8(arg));
  }
  if (folder) launch.working_folder = folder->string();
  launch.env = ChildEnvironment(request.not_elevated);
  RootRun root_run;
  if (::geteuid() == 0) {
    if (uint32_t refused = PrepareRootRun(*program, &launch, &root_run)) {
      result.error = refused;
      return result;
    }
  }
  Result<pid_t> started = StartChild(launch);
  if (!started.ok()) {
    result.error = started.error();
    return result;
  }
  const pid_t pid = *started;
  UniqueFd pidfd = PidfdOpen(pid);
  if (!pidfd.valid()) {
    result.error = WinErrorFromErrno(errno);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return result;
  }
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  state->pidfd = std::move(pidfd);
  state->child = true;
  {
    std::lock_guard<std::mutex> lock(g_children_mu);
    g_children[pid] = state;
  }
  result.process = ProcessHandle(std::move(state));
  return result;
}

std::optional<SystemTimes> GetSystemTimes() {
  std::istringstream stat(ProcText("/proc/stat"));
  std::string cpu;
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  if (!(stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq) || cpu != "cpu") return std::nullopt;
  SystemTimes times;
  times.idle = TicksTo100ns(idle + iowait);
  times.kernel = TicksTo100ns(system + irq + softirq + idle + iowait);
  times.user = TicksTo100ns(user + nice);
  return times;
}

}  // namespace platform
