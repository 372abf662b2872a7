#include "base/retry.h"

#include <chrono>

#include "base/clock.h"

namespace base {

bool Retry(std::function<bool()> action, int32_t attempts, int32_t interval_ms) {
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    if (action()) return true;
    if (interval_ms > 0) CurrentClock().SleepFor(std::chrono::milliseconds(interval_ms));
  }
  return false;
}

}  // namespace base
