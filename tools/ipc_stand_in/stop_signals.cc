/*
 * Blocks SIGINT and SIGTERM in the calling thread's mask, then takes them synchronously later,
 * waiting either without end or until a steady-clock deadline.
 */
#include "tools/ipc_stand_in/stop_signals.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

namespace ipc_stand_in {

sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

bool WaitForStopSignal(const sigset_t& signals, std::optional<std::chrono::milliseconds> limit) {
  if (!limit) {
    int signal = 0;
    return sigwait(&signals, &signal) == 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + *limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The time left is split into seconds and nanoseconds: 1.5 s left gives {1, 500000000}.
    timespec wait{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    if (sigtimedwait(&signals, nullptr, &wait) > 0) return true;
    // An interruption or a timeout loops back; after a timeout the next pass finds no time left
    // and returns false.
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

}  // namespace ipc_stand_in
