// The clock behind every long wait of the system: sleeps, and condition-variable waits with a
// time-out. Code asks CurrentClock(); tests put a FakeClock (base/fake_clock.h) in its place so
// that waits of seconds pass at once and in a known order.
//
//   base::CurrentClock().SleepFor(std::chrono::milliseconds(500));
//
//   std::unique_lock<std::mutex> lock(mutex_);
//   bool done = base::CurrentClock().WaitFor(signal_, lock, std::chrono::seconds(4), [&] { return stopped_; });
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace base {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  // Monotonic time.
  virtual TimePoint Now() = 0;
  // Calendar time, for what is dated in records (seconds since 1970 and the like).
  virtual std::chrono::system_clock::time_point WallNow() { return std::chrono::system_clock::now(); }
  // Returns once Now() has reached the deadline.
  virtual void SleepUntil(TimePoint deadline) = 0;
  // With `lock` held on the mutex that guards what `ready` reads, waits on `signal` until `ready`
  // holds or the deadline passes. Returns ready(), read under the lock. TimePoint::max() waits
  // without a time-out.
  virtual bool WaitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                         const std::function<bool()>& ready) = 0;

  // Now() + delay, kept within the clock's range (TimePoint::max() for a delay beyond it).
  TimePoint DeadlineAfter(Duration delay);
  void SleepFor(Duration delay) { SleepUntil(DeadlineAfter(delay)); }
  bool WaitFor(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, Duration timeout,
               const std::function<bool()>& ready) {
    return WaitUntil(signal, lock, DeadlineAfter(timeout), ready);
  }
};

// The steady clock of the host.
Clock& RealClock();

// The process-wide clock: RealClock() unless a ScopedClockOverride is alive.
Clock& CurrentClock();

// Makes `clock` the current clock for the override's lifetime, then puts the previous one back.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

}  // namespace base
