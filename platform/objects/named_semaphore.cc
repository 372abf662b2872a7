/*
 * Keeps a Windows-style counting semaphore in a named object's shared memory, so every process
 * that opens the name works on the same SemaphoreState. Create sets the count and maximum only
 * when the object is made afresh. A wait takes one count by compare-and-swap and sleeps on the
 * count word's futex while it is 0; a release raises the count and makes the wake-up call only
 * when the sleeper tally is nonzero.
 */
#include "platform/objects/named_semaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/core/win_error.h"

namespace platform {
namespace {

// The shared state. Waiters sleep on the count's futex; `sleepers` lets a release skip the wake-up
// call when nobody sleeps.
struct SemaphoreState {
  uint32_t count;
  // Starts at 0 because the object's memory is zero-filled; the initializer never sets it.
  uint32_t sleepers;
  int32_t maximum;
};

std::atomic_ref<uint32_t> Count(SemaphoreState* s) { return std::atomic_ref<uint32_t>(s->count); }
std::atomic_ref<uint32_t> Sleepers(SemaphoreState* s) { return std::atomic_ref<uint32_t>(s->sleepers); }

// Sleeps while the word is still 0, until the absolute CLOCK_MONOTONIC deadline (null: no limit).
int FutexWait(uint32_t* word, const struct timespec* deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline. The expected value 0 makes the
  // call return EAGAIN at once when the count is already positive.
  return static_cast<int>(::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, 0u, deadline, nullptr, FUTEX_BITSET_MATCH_ANY));
}

void FutexWake(uint32_t* word, int32_t count) {
  ::syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

bool TryTake(SemaphoreState* s) {
  uint32_t c = Count(s).load();
  while (c > 0) {
    // On failure compare_exchange_weak reloads c, so the loop ends either with a count taken or
    // once other takers have brought it to 0.
    if (Count(s).compare_exchange_weak(c, c - 1)) return true;
  }
  return false;
}

}  // namespace

Result<NamedSemaphore> NamedSemaphore::Create(WStringView name, int32_t initial, int32_t maximum) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    return Result<>::Failure(kErrorInvalidParameter, "semaphore counts " + std::to_string(initial) + " of " +
                                                         std::to_string(maximum));
  }
  auto init = [initial, maximum](void* data, size_t) {
    auto* s = static_cast<SemaphoreState*>(data);
    s->count = static_cast<uint32_t>(initial);
    s->maximum = maximum;
    return true;
  };
  return NamedObject::Open(ObjectKind::kSemaphore, name, OpenDisposition::kCreateOrOpen, sizeof(SemaphoreState), init)
      .Transform([](NamedObject object) { return NamedSemaphore(std::move(object)); });
}

Result<NamedSemaphore> NamedSemaphore::Open(WStringView name) {
  return NamedObject::Open(ObjectKind::kSemaphore, name, OpenDisposition::kOpenExisting, 0, nullptr)
      .Transform([](NamedObject object) { return NamedSemaphore(std::move(object)); });
}

uint32_t NamedSemaphore::Wait(uint32_t timeout_ms) {
  if (!valid()) return kWaitFailed;
  auto* s = static_cast<SemaphoreState*>(object_.data());
  if (TryTake(s)) return kWaitObject0;
  if (timeout_ms == 0) return kWaitTimedOut;
  struct timespec deadline = DeadlineAfter(timeout_ms);
  // The deadline is absolute, so each later round of the loop waits only for what is left of the
  // timeout.
  const struct timespec* limit = timeout_ms == kInfinite ? nullptr : &deadline;
  for (;;) {
    // Counted as a sleeper before the futex re-checks the count, so a release never misses us.
    Sleepers(s).fetch_add(1);
    int rc = FutexWait(&s->count, limit);
    int err = errno;
    Sleepers(s).fetch_sub(1);
    if (TryTake(s)) return kWaitObject0;
    // EAGAIN (the count was not 0 when checked) and EINTR lead to another round, as does a count
    // that another waiter took first.
    if (rc != 0 && err == ETIMEDOUT) return kWaitTimedOut;
    if (rc != 0 && err != EAGAIN && err != EINTR) return kWaitFailed;
  }
}

uint32_t NamedSemaphore::Release(int32_t count, int32_t* previous) {
  if (!valid()) return kErrorInvalidHandle;
  if (count <= 0) return kErrorInvalidParameter;
  auto* s = static_cast<SemaphoreState*>(object_.data());
  uint32_t c = Count(s).load();
  do {
    // Widened to 64 bits so the sum cannot wrap: with count 2 and maximum 3, Release(2) gives 4 >
    // 3 and returns 298, leaving the count as it was.
    if (static_cast<int64_t>(c) + count > s->maximum) return kErrorTooManyPosts;
  } while (!Count(s).compare_exchange_weak(c, c + static_cast<uint32_t>(count)));
  if (previous) *previous = static_cast<int32_t>(c);
  // Wakes at most as many sleepers as counts were added; each one still has to win TryTake.
  if (Sleepers(s).load() > 0) FutexWake(&s->count, count);
  return kErrorSuccess;
}

}  // namespace platform
