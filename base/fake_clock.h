// A clock that moves only when told, for tests of code that sleeps or waits with time-outs:
//
//   base::FakeClock clock;
//   base::ScopedClockOverride use(clock);
//   std::thread worker([] { base::Retry(action, 15, 2000); });
//   clock.WaitForBlocked(1);                    // the worker sleeps on the clock
//   clock.Advance(std::chrono::seconds(2));     // and wakes for its next attempt
//
// With auto-advance on, a sleep moves the time to its own deadline at once, so a single thread
// can run through any number of pauses.
#pragma once

#include <list>
#include <memory>

#include "base/clock.h"

namespace base {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(1)));
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  TimePoint Now() override;
  // Moves with Now(), from 2024-01-01 00:00:00 UTC at the clock's start.
  std::chrono::system_clock::time_point WallNow() override;
  void SleepUntil(TimePoint deadline) override;
  bool WaitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                 const std::function<bool()>& ready) override;

  // Moves the time forward (up to TimePoint::max()) and wakes the sleepers and waiters whose
  // deadline it passes. Don't call it while holding a mutex that a waiter waits with.
  void Advance(Duration delay);
  void SetAutoAdvance(bool on);

  // Threads now blocked in SleepUntil or WaitUntil of this clock.
  size_t BlockedCount();
  // Waits in real time, at most `real_timeout`, until exactly `count` threads are blocked.
  bool WaitForBlocked(size_t count, std::chrono::milliseconds real_timeout = std::chrono::seconds(20));

 private:
  // A thread in WaitUntil: what to notify when the time moves. Advance holds record_mutex while
  // it notifies, and the waiter clears `active` under it before its signal may go away.
  struct Waiter {
    std::mutex* user_mutex;
    std::condition_variable* signal;
    std::mutex record_mutex;
    bool active = true;
  };

  void WakeWaiters();

  std::mutex mutex_;
  std::condition_variable changed_;  // the time moved or the blocked count changed
  const TimePoint start_;
  TimePoint now_;
  bool auto_advance_ = false;
  size_t blocked_ = 0;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace base
