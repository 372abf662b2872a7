// tessaro-shuttle get: one download through the facade, steered by signals.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "downloader/shuttle.h"
#include "platform/core/host_path.h"
#include "platform/core/wide_text.h"
#include "tools/shuttle/commands.h"
#include "tools/shuttle/flags.h"

namespace shuttle_tool {
namespace {

constexpr char kGetUsage[] =
    "usage: tessaro-shuttle get URL TARGET [--threads N (default: one per processor)] [--cache BYTES]\n"
    "       [--max-speed BYTES_PER_S]\n"
    "       [--policy P] [--policy-value V] [--unfinished-policy P] [--hash-type T --hash-value HEX]\n"
    "       [--proxy TEXT] [--progress]\n"
    "TARGET: a Windows path of the machine, or a host path on one of its drives.\n"
    "SIGINT stops the download, SIGUSR1 pauses it, SIGUSR2 resumes it.\n";

// The Windows form of the target: as given when it has a drive letter, else the host path's.
std::optional<std::string> WindowsTarget(const std::string& target) {
  // A drive letter followed by a colon and either slash passes unchanged. "C:" alone or "C:name"
  // is treated as a host path: it is made absolute against the current folder and turned into its
  // Windows form, or none when it lies on no drive.
  if (target.size() >= 3 && target[1] == ':' && (target[2] == '\\' || target[2] == '/')) return target;
  std::optional<platform::WString> windows = platform::ToWindowsPath(std::filesystem::absolute(target));
  if (!windows) return std::nullopt;
  return platform::Utf16ToUtf8(*windows);
}

// Takes SIGINT, SIGUSR1 and SIGUSR2 for the download until it has ended. The signals are blocked
// in every thread before the first one starts; the steering thread reads them from a signal
// descriptor and ends as soon as it is told to, so the command exits with its download.
class SignalSteering {
 public:
  explicit SignalSteering(shuttle::Shuttle& shuttle) : shuttle_(shuttle) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGUSR1);
    sigaddset(&signals_, SIGUSR2);
    // Blocks the three signals in the calling thread. Threads started later inherit that mask,
    // which is why Get builds this before shuttle.start: the signals then stay pending for the
    // signal descriptor instead of ending the process or reaching a download thread.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    signal_fd_ = signalfd(-1, &signals_, SFD_CLOEXEC);
    // Either descriptor stays -1 when it cannot be made, and Start then runs no thread.
    end_fd_ = eventfd(0, EFD_CLOEXEC);
  }
  ~SignalSteering() {
    const uint64_t one = 1;
    // The event write wakes the poll so that the thread returns, and it must come before the join,
    // which would otherwise never end. Without Start no thread is joinable, and only the
    // descriptors are closed.
    if (end_fd_ >= 0 && write(end_fd_, &one, sizeof one) < 0) std::perror("tessaro-shuttle: eventfd");
    if (thread_.joinable()) thread_.join();
    if (signal_fd_ >= 0) close(signal_fd_);
    if (end_fd_ >= 0) close(end_fd_);
  }
  void Start() {
    if (signal_fd_ < 0 || end_fd_ < 0) {
      std::perror("tessaro-shuttle: no signal steering");
      return;
    }
    thread_ = std::thread([this] {
      for (;;) {
        pollfd waits[2] = {{signal_fd_, POLLIN, 0}, {end_fd_, POLLIN, 0}};
        // A failed poll, such as an interrupted one, is simply retried.
        if (poll(waits, 2, -1) < 0) continue;
        // The end event is checked first, so the thread ends even while signals are still pending.
        if (waits[1].revents) return;
        signalfd_siginfo info{};
        if (read(signal_fd_, &info, sizeof info) != sizeof info) continue;
        if (info.ssi_signo == SIGINT) shuttle_.stop();
        if (info.ssi_signo == SIGUSR1) shuttle_.pause();
        if (info.ssi_signo == SIGUSR2) shuttle_.resume();
      }
    });
  }

 private:
  shuttle::Shuttle& shuttle_;
  sigset_t signals_;
  int signal_fd_ = -1;
  int end_fd_ = -1;
  std::thread thread_;
};

}  // namespace

int Get(const Args& args) {
  // Only --progress is a switch, so every other flag, "--help" included, takes the next word as
  // its value. "get --help" alone lacks a value and lands on the usage text.
  auto flags = Flags::Parse(args, {"--progress"});
  if (!flags || flags->positional().size() != 2) {
    std::fputs(kGetUsage, stderr);
    return kUsageError;
  }
  const std::optional<std::string> target = WindowsTarget(flags->positional()[1]);
  if (!target) {
    std::fprintf(stderr, "tessaro-shuttle: %s lies on no drive of the machine\n", flags->positional()[1].c_str());
    return kUsageError;
  }
  shuttle::Shuttle shuttle;
  shuttle::Options& options = shuttle.options();
  // Like the install's download stage: one transfer per logical processor, up to 100.
  const unsigned processors = std::thread::hardware_concurrency();
  // hardware_concurrency gives zero when it cannot tell. Zero, or more than 100 processors, falls
  // back to one transfer: 8 processors give 8, and 128 give 1.
  const auto threads = flags->Number("--threads", processors >= 1 && processors <= 100 ? processors : 1);
  const auto cache = flags->Number("--cache", options.disk_cache_size);
  const auto max_speed = flags->Number("--max-speed", options.max_speed);
  const auto policy = flags->Number("--policy", options.slice_policy);
  const auto policy_value = flags->Number("--policy-value", options.slice_policy_value);
  const auto unfinished = flags->Number("--unfinished-policy", options.unfinished_slice_policy);
  const auto hash_type = flags->Number("--hash-type", options.hash_type);
  if (!threads || !cache || !max_speed || !policy || !policy_value || !unfinished || !hash_type) {
    std::fputs(kGetUsage, stderr);
    return kUsageError;
  }
  options.thread_num = static_cast<int32_t>(*threads);
  options.disk_cache_size = static_cast<int32_t>(*cache);
  options.max_speed = static_cast<int32_t>(*max_speed);
  options.slice_policy = static_cast<int32_t>(*policy);
  options.slice_policy_value = *policy_value;
  options.unfinished_slice_policy = static_cast<int32_t>(*unfinished);
  options.hash_type = static_cast<int32_t>(*hash_type);
  options.hash_value = flags->Text("--hash-value");
  options.proxy = flags->Text("--proxy");
  options.log_functor = [](const std::string& text) { std::fputs(text.c_str(), stderr); };

  shuttle::ProgressFunctor progress;
  shuttle::SpeedFunctor speed;
  if (flags->Has("--progress")) {
    // Each line is flushed at once, so a process reading the pipe sees progress while the download
    // runs.
    progress = [](int64_t total, int64_t downloaded) {
      std::printf("progress %lld %lld\n", static_cast<long long>(total), static_cast<long long>(downloaded));
      std::fflush(stdout);
    };
    speed = [](int64_t bytes_per_second) {
      std::printf("speed %lld\n", static_cast<long long>(bytes_per_second));
      std::fflush(stdout);
    };
  }
  // Blocked before the download's threads start, so that only the steering thread takes them.
  SignalSteering steering(shuttle);
  std::shared_future<shuttle::Result> done =
      shuttle.start(flags->positional()[0], *target, nullptr, std::move(progress), std::move(speed));
  // Started after the download has begun. Declared after the shuttle, the steering is destroyed
  // first, so its thread never calls on a shuttle that is gone.
  steering.Start();
  // Printed once steering has been started, so a test can send its signals after reading this
  // line.
  std::printf("started\n");
  std::fflush(stdout);
  // Blocks until the download ends. The result line below matches Report's in the other commands.
  const shuttle::Result result = done.get();
  std::printf("result %d %s\n", static_cast<int>(result), shuttle::ResultName(result));
  return static_cast<int>(result);
}

}  // namespace shuttle_tool
