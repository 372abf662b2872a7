/*
 * Implements waiting on, and waking, a 32-bit word with the Linux futex call.
 */
#include "platform/objects/address_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/objects/wait_result.h"

namespace platform {

bool WaitOnAddress(const uint32_t* address, uint32_t undesired, uint32_t timeout_ms) {
  // FUTEX_WAIT_BITSET reads its time-out as an absolute point on the monotonic clock, so the limit
  // is turned into a deadline once.
  struct timespec deadline = DeadlineAfter(timeout_ms);
  const struct timespec* limit = timeout_ms == kInfinite ? nullptr : &deadline;
  // Not a private futex: the word may be shared with other processes.
  long rc = ::syscall(SYS_futex, address, FUTEX_WAIT_BITSET, undesired, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
  // A word that already differs (EAGAIN) or a signal (EINTR) also gives true; only a time-out
  // gives false.
  return rc == 0 || errno != ETIMEDOUT;
}

void WakeByAddressAll(uint32_t* address) { ::syscall(SYS_futex, address, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace platform
