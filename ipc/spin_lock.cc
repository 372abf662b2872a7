/*
 * Implements the back-off ladder and a process-id lock word that a waiter can take over once its
 * holder's process has exited.
 */
#include "ipc/spin_lock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "ipc/report_line.h"
#include "platform/process/process_exists.h"
#include "platform/core/thread_info.h"

namespace ipc {

void YieldStep(uint32_t& k) {
  if (k < 4) {
    ++k;
  } else if (k < 16) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    ++k;
  } else if (k < 32) {
    std::this_thread::yield();
    ++k;
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SpinLock::lock() {
  std::atomic_ref<uint32_t> word(*word_);
  const uint32_t self = platform::CurrentProcessId();
  uint32_t k = 0;
  for (;;) {
    uint32_t holder = 0;
    if (word.compare_exchange_strong(holder, self)) return;
    // The takeover happens only in the sleeping phase, never from a holder in this same process.
    // The exchange expects the dead holder's id, so when two waiters see the same holder gone,
    // only one takes the lock.
    if (k >= 32 && holder != self && !platform::ProcessExists(holder) && word.compare_exchange_strong(holder, self)) {
      ErrLine("[spin_lock] holder %u is gone, lock taken over", holder);
      return;
    }
    YieldStep(k);
  }
}

void SpinLock::unlock() { std::atomic_ref<uint32_t>(*word_).store(0); }

}  // namespace ipc
