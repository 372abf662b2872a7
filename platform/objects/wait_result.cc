/*
 * Turns a millisecond timeout into an absolute CLOCK_MONOTONIC deadline.
 */
#include "platform/objects/wait_result.h"

#include <time.h>

namespace platform {

struct timespec DeadlineAfter(uint32_t timeout_ms) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += timeout_ms / 1000;
  now.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  // Both parts stay below a second, so one carry is enough, e.g. 0.6 s plus 999 ms gives 1.599e9
  // ns, which becomes 0.599 s and one extra second.
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

}  // namespace platform
