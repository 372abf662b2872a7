/*
 * A test clock whose time moves only through Advance or auto-advance. SleepUntil and WaitUntil add
 * themselves to blocked_ and signal each change on changed_, which WaitForBlocked watches.
 * WaitUntil also registers a Waiter record, so that WakeWaiters can notify the caller's own
 * condition variable. WaitUntil takes the clock mutex while holding the caller's mutex, so
 * WakeWaiters copies the list and drops the clock mutex before it locks any caller's mutex.
 */
#include "base/fake_clock.h"

#include <vector>

namespace base {

FakeClock::FakeClock(TimePoint start) : start_(start), now_(start) {}

Clock::TimePoint FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point FakeClock::WallNow() {
  constexpr std::chrono::seconds kWallAtStart(1704067200);
  std::lock_guard<std::mutex> lock(mutex_);
  return std::chrono::system_clock::time_point(
      kWallAtStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_));
}

void FakeClock::SleepUntil(TimePoint deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A deadline already reached returns at once and is never counted as blocked.
  if (now_ >= deadline) return;
  if (auto_advance_) {
    now_ = deadline;
    // The lock is released before notifying because WakeWaiters takes mutex_ again.
    lock.unlock();
    changed_.notify_all();
    WakeWaiters();
    return;
  }
  // The count rises before the wait and changed_ is signalled, so WaitForBlocked sees this thread
  // as blocked.
  ++blocked_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  --blocked_;
  changed_.notify_all();
}

bool FakeClock::WaitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                          const std::function<bool()>& ready) {
  if (ready()) return true;
  auto waiter = std::make_shared<Waiter>();
  waiter->user_mutex = lock.mutex();
  waiter->signal = &signal;
  {
    std::lock_guard<std::mutex> own(mutex_);
    // A deadline that has already passed returns false without registering the waiter.
    if (now_ >= deadline) return false;
    waiters_.push_back(waiter);
    ++blocked_;
  }
  changed_.notify_all();
  while (!ready() && Now() < deadline) signal.wait(lock);
  // Leave with the caller's mutex released: Advance takes the record, then that mutex.
  lock.unlock();
  {
    std::lock_guard<std::mutex> record(waiter->record_mutex);
    // Once this is cleared, WakeWaiters skips the record, so the caller's signal may be destroyed
    // after return.
    waiter->active = false;
  }
  {
    std::lock_guard<std::mutex> own(mutex_);
    waiters_.remove(waiter);
    --blocked_;
  }
  changed_.notify_all();
  lock.lock();
  return ready();
}

void FakeClock::Advance(Duration delay) {
  if (delay <= Duration::zero()) return;  // monotonic: never back
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Saturates rather than overflowing: with now_ one second below max and a delay of five
    // seconds, now_ becomes max.
    now_ = delay > TimePoint::max() - now_ ? TimePoint::max() : now_ + delay;
  }
  changed_.notify_all();
  WakeWaiters();
}

void FakeClock::SetAutoAdvance(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto_advance_ = on;
}

void FakeClock::WakeWaiters() {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiters.assign(waiters_.begin(), waiters_.end());
  }
  for (const auto& waiter : waiters) {
    std::lock_guard<std::mutex> record(waiter->record_mutex);
    if (!waiter->active) continue;
    // Under the caller's mutex, so a waiter between its deadline test and its wait can't miss this.
    std::lock_guard<std::mutex> user(*waiter->user_mutex);
    waiter->signal->notify_all();
  }
}

size_t FakeClock::BlockedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocked_;
}

bool FakeClock::WaitForBlocked(size_t count, std::chrono::milliseconds real_timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Needs an exact match, so a count that passes beyond `count` and stays there ends in false at
  // the real time-out.
  return changed_.wait_for(lock, real_timeout, [&] { return blocked_ == count; });
}

}  // namespace base
