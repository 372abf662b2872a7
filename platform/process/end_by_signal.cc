#include "platform/process/end_by_signal.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

// The kernel's own sigaction (that of x86-64 and arm64), whose set of signals is 64 bits: the C
// library's struct and calls leave out the signals it keeps.
struct KernelAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};
constexpr unsigned long kKernelSetSize = sizeof(uint64_t);
constexpr int kLastSignal = 64;

}  // namespace

[[noreturn]] void EndBySignal(int signal) {
  if (signal >= 1 && signal <= kLastSignal) {
    const KernelAction by_default{SIG_DFL, 0, nullptr, 0};
    // Refused only for SIGKILL and SIGSTOP, whose action is always the default.
    ::syscall(SYS_rt_sigaction, signal, &by_default, nullptr, kKernelSetSize);
    // To this thread, which may have it blocked; it ends the process once unblocked.
    ::syscall(SYS_tgkill, ::getpid(), ::gettid(), signal);
    const uint64_t just = uint64_t{1} << (signal - 1);
    ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &just, nullptr, kKernelSetSize);
  }
  std::_Exit(128 + signal);
}

}  // namespace platform
