#include "platform/crash/crash_signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <unwind.h>
#include <semaphore.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/crash/thread_start.h"

namespace platform {
namespace {

// An abort is reported as a fatal application exit; the process's exit code reads 3, as after
// abort() on Windows.
constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, 0xC0000005, 0xC0000005},
    {SIGBUS, 0xC0000005, 0xC0000005},
    {SIGILL, 0xC000001D, 0xC000001D},
    {SIGFPE, 0xC0000094, 0xC0000094},
    {SIGABRT, 0x40000015, 3},
};

std::atomic<CrashHandler> g_handler{nullptr};
std::atomic<int> g_first_signal{0};
std::atomic<long long> g_watchdog_ms{0};
sem_t g_crash_began;
// A pipe that tells whether an address can be read: writing from it fails instead of faulting.
int g_probe_pipe[2] = {-1, -1};

bool Readable(const void* address) {
  if (g_probe_pipe[1] < 0 || address == nullptr) return false;
  if (::write(g_probe_pipe[1], address, 1) != 1) return false;
  char drained;
  while (::read(g_probe_pipe[0], &drained, 1) == 1) {
  }
  return true;
}

struct FrameWalk {
  void** frames;
  int max;
  int count;
  // The signal trampoline, after which the walk stops: the frame that follows it is the faulting
  // code, and the unwinder reads the code at an address it has no unwind data for.
  uintptr_t stop_after;
};

_Unwind_Reason_Code OnFrame(_Unwind_Context* context, void* argument) {
  auto* walk = static_cast<FrameWalk*>(argument);
  if (walk->count >= walk->max) return _URC_END_OF_STACK;
  const uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = reinterpret_cast<void*>(ip);
  return ip == walk->stop_after ? _URC_END_OF_STACK : _URC_NO_REASON;
}

int WalkFrames(void** frames, int max, uintptr_t stop_after) {
  if (max <= 0) return 0;
  FrameWalk walk{frames, max, 0, stop_after};
  _Unwind_Backtrace(OnFrame, &walk);
  return walk.count;
}

uintptr_t Trampoline(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0) return 0;
  return reinterpret_cast<uintptr_t>(current.sa_restorer);
}

thread_local const CrashRecord* t_crash = nullptr;

const void* InstructionAddress(const siginfo_t* info, const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  if (uc != nullptr) return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uc != nullptr) return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#endif
  return info != nullptr ? info->si_addr : nullptr;
}

// The default action for the signal, taken as soon as the handler returns (the signal is blocked
// while it runs, so the raise waits until then).
void EndBySignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
  static thread_local bool handling = false;
  if (handling) {
    EndBySignal(signal);
    return;
  }
  handling = true;
  int none = 0;
  if (g_first_signal.compare_exchange_strong(none, signal)) ::sem_post(&g_crash_began);
  const std::optional<CrashSignal> row = CrashSignalOf(signal);
  const CrashRecord crash{signal, row ? row->exception_code : 0, InstructionAddress(info, context)};
  t_crash = &crash;
  if (CrashHandler handler = g_handler.load()) handler(crash);
  t_crash = nullptr;
  EndBySignal(signal);
}

// Ends the process by the first crash's signal once the handler has had its time. It runs on a
// thread of its own, which does not block the signal, so the default action takes it at once.
void Watchdog() {
  while (::sem_wait(&g_crash_began) != 0 && errno == EINTR) {
  }
  const long long ms = g_watchdog_ms.load();
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  EndBySignal(g_first_signal.load());
}

}  // namespace

std::span<const CrashSignal> CrashSignals() { return kCrashSignals; }

std::optional<CrashSignal> CrashSignalOf(int signal) {
  for (const CrashSignal& row : kCrashSignals) {
    if (row.signal == signal) return row;
  }
  return std::nullopt;
}

void InstallCrashHandler(CrashHandler handler, std::chrono::milliseconds watchdog) {
  // The unwinder reads its tables on first use, which must not happen inside a crash.
  void* primer[1];
  WalkFrames(primer, 1, 0);
  KeepSignalStack();
  g_watchdog_ms = watchdog.count();
  g_handler = handler;
  static std::once_flag once;
  std::call_once(once, [] {
    ::sem_init(&g_crash_began, 0, 0);
    if (::pipe2(g_probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_probe_pipe[0] = g_probe_pipe[1] = -1;
    StartThread(Watchdog).detach();
    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const CrashSignal& row : kCrashSignals) ::sigaction(row.signal, &action, nullptr);
  });
}

int CaptureStackFrames(void** frames, int max) {
  const CrashRecord* crash = t_crash;
  const uintptr_t stop_after = crash != nullptr && !Readable(crash->address) ? Trampoline(crash->signal) : 0;
  return WalkFrames(frames, max, stop_after);
}

std::optional<ModuleInfo> ModuleContaining(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  return ModuleInfo{info.dli_fname, info.dli_fbase};
}

}  // namespace platform
