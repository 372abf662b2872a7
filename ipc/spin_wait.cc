#include "ipc/spin_wait.h"

#include <algorithm>
#include <chrono>

#include "platform/core/thread_info.h"

namespace ipc {
namespace {

// A spin cut short by the learning gets the whole bound now and then, so that a peer that answers
// quickly again is noticed.
constexpr uint32_t kProbeEvery = 16;
// Pauses between two looks at the clock (a pause is some tens of nanoseconds).
constexpr int kPausesPerLook = 4;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool SpinWait::Allowed() {
  static const bool allowed = platform::ProcessorsToRunOn() > 1;
  return allowed;
}

int64_t SpinWait::Spin(const std::function<bool()>& attempt, uint32_t limit_ns) {
  const int64_t start = NowNs();
  for (;;) {
    for (int i = 0; i < kPausesPerLook; ++i) Pause();
    if (attempt()) return NowNs() - start;
    if (NowNs() - start >= limit_ns) return -1;
  }
}

bool SpinWait::Run(const std::function<bool()>& attempt, const std::function<bool()>& block) {
  if (!Allowed()) return block();
  uint32_t limit = spin_ns_.load(std::memory_order_relaxed);
  if (limit < kMaxSpinNs && rounds_.fetch_add(1, std::memory_order_relaxed) % kProbeEvery == 0) limit = kMaxSpinNs;
  const int64_t start = NowNs();
  if (limit >= kMinSpinNs) {
    const int64_t caught = Spin(attempt, limit);
    if (caught >= 0) {
      Learn(caught);
      return true;
    }
  }
  const bool done = block();
  Learn(done ? NowNs() - start : -1);
  return done;
}

void SpinWait::Learn(int64_t waited_ns) {
  const uint32_t now = spin_ns_.load(std::memory_order_relaxed);
  uint32_t next;
  if (waited_ns >= 0 && waited_ns <= kMaxSpinNs) {
    // Caught, or would have been by a spin twice as long.
    next = std::clamp<uint32_t>(static_cast<uint32_t>(2 * waited_ns), std::max(now, kMinSpinNs), kMaxSpinNs);
  } else {
    // Spinning would not have helped, or the wake-up took long (a loaded host): it shrinks by a
    // quarter, so one late peer does not undo it, and below the shortest worth making it stops.
    next = now - now / 4 >= kMinSpinNs ? now - now / 4 : 0;
  }
  spin_ns_.store(next, std::memory_order_relaxed);
}

}  // namespace ipc
