/*
 * Both overloads count attempts the same way and return on the first success. The stop-aware
 * overload replaces the plain sleep with a condition-variable wait on the current clock. A stop
 * callback wakes that wait as soon as a stop is requested.
 */
#include "base/retry.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/clock.h"

namespace base {

bool Retry(std::function<bool()> action, int32_t attempts, int32_t interval_ms) {
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (action()) return true;
    if (interval_ms > 0) CurrentClock().SleepFor(std::chrono::milliseconds(interval_ms));
  }
  return false;
}

bool Retry(std::function<bool()> action, int32_t attempts, int32_t interval_ms, std::stop_token stop) {
  // A token that can never be stopped, such as a default-constructed one, takes the plain loop
  // with no mutex or callback.
  if (!stop.stop_possible()) return Retry(std::move(action), attempts, interval_ms);
  std::mutex mutex;
  std::condition_variable stopped;
  // Taking the mutex before notifying keeps a pause that is about to wait from missing the stop.
  std::stop_callback wake(stop, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    stopped.notify_all();
  });
  // The stop is checked before each attempt, so after a stop the action never runs again.
  for (int32_t attempt = 0; attempt < attempts && !stop.stop_requested(); ++attempt) {
    if (action()) return true;
    if (interval_ms > 0) {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate ends the pause early on a stop. The loop condition then returns false
      // without another attempt.
      CurrentClock().WaitFor(stopped, lock, std::chrono::milliseconds(interval_ms),
                             [&] { return stop.stop_requested(); });
    }
  }
  return false;
}

}  // namespace base
