/*
 * Provides the process-wide clock. RealClock() keeps a steady-clock implementation as a
 * function-local static, and an atomic pointer lets ScopedClockOverride put a test clock in its
 * place for CurrentClock() to return. Overrides nest when they end in reverse order, since each
 * one restores the pointer it replaced.
 */
#include "base/clock.h"

#include <atomic>
#include <thread>

namespace base {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  void SleepUntil(TimePoint deadline) override { std::this_thread::sleep_until(deadline); }

  bool WaitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                 const std::function<bool()>& ready) override {
    // A wait until the largest time point would overflow inside the library and return at once.
    if (deadline == TimePoint::max()) {
      signal.wait(lock, ready);
      return true;
    }
    return signal.wait_until(lock, deadline, ready);
  }
};

std::atomic<Clock*> current_clock{nullptr};

}  // namespace

Clock::TimePoint Clock::DeadlineAfter(Duration delay) {
  const Duration since = Now().time_since_epoch();
  // The sum is checked against the range before it is formed, because a signed duration overflow
  // is undefined. A delay past the largest count yields TimePoint::max(), which WaitUntil treats
  // as no time-out.
  if (delay > Duration::zero() && since > Duration::max() - delay) return TimePoint::max();
  // A negative delay that would fall below the smallest count saturates at TimePoint::min().
  if (delay < Duration::zero() && since < Duration::min() - delay) return TimePoint::min();
  return TimePoint(since + delay);
}

Clock& RealClock() {
  static SteadyClock clock;
  return clock;
}

Clock& CurrentClock() {
  // Null means no override is alive. The acquire pairs with the override's release store, so a
  // clock set on another thread is seen fully built.
  Clock* clock = current_clock.load(std::memory_order_acquire);
  return clock ? *clock : RealClock();
}

ScopedClockOverride::ScopedClockOverride(Clock& clock)
    : previous_(current_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() { current_clock.store(previous_, std::memory_order_release); }

}  // namespace base
