#include "platform/crash/crash_signals.h"

#include <dlfcn.h>
#include <execinfo.h>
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
  if (CrashHandler handler = g_handler.load()) handler(crash);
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
  // backtrace() loads its unwinder on first use, which must not happen inside a crash.
  void* primer[1];
  ::backtrace(primer, 1);
  KeepSignalStack();
  g_watchdog_ms = watchdog.count();
  g_handler = handler;
  static std::once_flag once;
  std::call_once(once, [] {
    ::sem_init(&g_crash_began, 0, 0);
    StartThread(Watchdog).detach();
    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const CrashSignal& row : kCrashSignals) ::sigaction(row.signal, &action, nullptr);
  });
}

int CaptureStackFrames(void** frames, int max) { return max > 0 ? ::backtrace(frames, max) : 0; }

std::optional<ModuleInfo> ModuleContaining(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  return ModuleInfo{info.dli_fname, info.dli_fbase};
}

}  // namespace platform
