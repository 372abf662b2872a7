/*
 * A mutex guards one flag. set and reset notify every waiter, and wait returns at once when the
 * flag is already set, otherwise on set or after the time-out.
 */
#include "downloader/event.h"

#include <chrono>

#include "base/clock.h"

namespace shuttle {

void Event::set() {
  std::lock_guard<std::mutex> lock(mutex_);
  flag_ = true;
  signal_.notify_all();
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  flag_ = false;
  signal_.notify_all();
}

bool Event::test() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flag_;
}

bool Event::wait(int64_t milliseconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return base::CurrentClock().WaitFor(signal_, lock, std::chrono::milliseconds(milliseconds), [this] { return flag_; });
}

}  // namespace shuttle
