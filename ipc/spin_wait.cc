#include "ipc/spin_wait.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/core/thread_info.h"

namespace ipc {
namespace {

// A spin cut short by the learning gets the whole bound now and then, so that a peer that answers
// quickly again is noticed.
constexpr uint32_t kProbeEvery = 16;
// Pauses between two looks at the clock (a pause is some tens of nanoseconds).
constexpr int kPausesPerLook = 4;
// A gap this long between two looks means the spinner lost its processor meanwhile.
constexpr int64_t kLostProcessorNs = 4000;

thread_local bool t_woke_sleeper = false;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

int64_t SpinWait::SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SpinWait::Allowed() {
  static const bool allowed = platform::ProcessorsToRunOn() > 1;
  return allowed;
}

void SpinWait::NoteHandover(bool woke_sleeper) { t_woke_sleeper = woke_sleeper; }

SpinWait::Spun SpinWait::Spin(const std::function<bool()>& attempt, uint32_t limit_ns) const {
  Spun spun;
  const int64_t start = now_ns_();
  int64_t last = start;
  for (;;) {
    for (int i = 0; i < kPausesPerLook; ++i) Pause();
    const bool caught = attempt();
    const int64_t now = now_ns_();
    spun.lost_processor = spun.lost_processor || now - last > kLostProcessorNs;
    last = now;
    if (caught) {
      spun.caught_ns = now - start;
      return spun;
    }
    if (now - start >= limit_ns) return spun;
  }
}

uint32_t SpinWait::Limit(const std::atomic<uint32_t>& learnt) {
  const uint32_t limit = learnt.load(std::memory_order_relaxed);
  if (limit < kMaxSpinNs && rounds_.fetch_add(1, std::memory_order_relaxed) % kProbeEvery == 0) return kMaxSpinNs;
  return limit;
}

bool SpinWait::Run(const std::function<bool()>& attempt, const std::function<bool()>& block) {
  if (!Allowed()) return block();
  if (std::exchange(t_woke_sleeper, false)) {
    const uint32_t limit = Limit(after_wake_spin_ns_);
    Spun spun;
    if (limit >= kMinSpinNs) spun = Spin(attempt, limit);
    Learn(after_wake_spin_ns_, spun.lost_processor ? -1 : spun.caught_ns);
    return spun.caught_ns >= 0 || block();
  }
  const uint32_t limit = Limit(spin_ns_);
  const int64_t start = now_ns_();
  if (limit >= kMinSpinNs) {
    const Spun spun = Spin(attempt, limit);
    if (spun.caught_ns >= 0) {
      Learn(spin_ns_, spun.caught_ns);
      return true;
    }
  }
  const bool done = block();
  Learn(spin_ns_, done ? now_ns_() - start : -1);
  return done;
}

void SpinWait::Learn(std::atomic<uint32_t>& learnt, int64_t waited_ns) {
  const uint32_t now = learnt.load(std::memory_order_relaxed);
  uint32_t next;
  if (waited_ns >= 0 && waited_ns <= kMaxSpinNs) {
    // Caught, or would have been by a spin twice as long.
    next = std::clamp<uint32_t>(static_cast<uint32_t>(2 * waited_ns), std::max(now, kMinSpinNs), kMaxSpinNs);
  } else {
    // Spinning would not have helped, or the wake-up took long (a loaded host): it shrinks by a
    // quarter, so one late peer does not undo it, and below the shortest worth making it stops.
    next = now - now / 4 >= kMinSpinNs ? now - now / 4 : 0;
  }
  learnt.store(next, std::memory_order_relaxed);
}

}  // namespace ipc
