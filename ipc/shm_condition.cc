/*
 * Implements the cross-process condition. Open and OpenExisting build the lock and word names and
 * open both through OpenParts, which closes whatever was open first and closes the lock again when
 * the word fails. Wait counts the caller into the word's low bits under the lock, releases the
 * caller's mutex, and sleeps on the word until its broadcast bits change or the deadline passes,
 * then retakes the mutex and takes its count back. Broadcast, under the same lock, steps the high
 * bits only when someone waits, and wakes every sleeper after unlocking.
 */
#include "ipc/shm_condition.h"

#include <atomic>
#include <chrono>

#include "platform/objects/address_wait.h"
#include "platform/objects/wait_result.h"

namespace ipc {

ShmCondition::~ShmCondition() {
  lock_.Close();
  word_.Close();
}

bool ShmCondition::Open(const std::string& name, bool global) { return OpenParts(name, global, true); }

bool ShmCondition::OpenExisting(const std::string& name, bool global) { return OpenParts(name, global, false); }

bool ShmCondition::OpenParts(const std::string& name, bool global, bool create) {
  Close();
  const std::string lock = std::string(global ? "Global\\" : "Local\\") + "_cond_lock_" + name;
  if (!(create ? lock_.Open(lock) : lock_.OpenExisting(lock))) return false;
  const std::string word = "_cond_shm_" + name;
  if (!(create ? word_.GetMem(word, sizeof(uint32_t), global) : word_.OpenExisting(word, global))) {
    word_.Close();
    lock_.Close();
    return false;
  }
  return true;
}

void ShmCondition::Close() {
  if (!valid()) return;
  lock_.Close();
  word_.Close();
}

bool ShmCondition::valid() const { return lock_.valid() && word_.get() != nullptr; }

bool ShmCondition::Wait(ShmMutex& m, uint64_t ms) {
  if (!valid() || !lock_.Lock()) return false;
  std::atomic_ref<uint32_t> shared(*word());
  // The broadcast bits are read together with the increment, under the lock, so any broadcast
  // after the unlock changes them. For example, word 0x2003 becomes 0x2004 and the snapshot is
  // 0x2000; a broadcast makes it 0x3004, which no longer matches.
  uint32_t now = shared.load();
  // A count past its field would eat into the broadcasts; it stays put (never wrong by a wake-up).
  if (Waiting(now) != kWaitingMask) shared.store(now += 1);
  lock_.Unlock();
  const uint32_t broadcasts = now & ~kWaitingMask;
  const uint32_t timeout = static_cast<uint32_t>(ms);  // all ones: no limit
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  m.Unlock();
  bool signalled = false;
  for (;;) {
    uint32_t current = shared.load();
    if ((current & ~kWaitingMask) != broadcasts) {
      signalled = true;
      break;
    }
    uint32_t left = platform::kInfinite;
    if (timeout != platform::kInfinite) {
      // Rounding up keeps 0.4 ms left as 1 ms rather than 0, so the wait ends only once the
      // deadline has truly passed.
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (rest.count() <= 0) break;
      left = static_cast<uint32_t>(rest.count());
    }
    // The loop checks the word again after every return, so a change to the waiter count alone
    // puts the thread back to sleep.
    platform::WaitOnAddress(word(), current, left);
  }
  const bool relocked = m.Lock();
  if (lock_.Lock()) {
    uint32_t after = shared.load();
    // The count is taken back even when the mutex could not be retaken; a saturated 0xFFF was
    // never raised by this thread, so it is left as it is.
    if (Waiting(after) != 0 && Waiting(after) != kWaitingMask) shared.store(after - 1);
    lock_.Unlock();
  }
  return signalled && relocked;
}

bool ShmCondition::Broadcast() {
  if (!valid() || !lock_.Lock()) return false;
  std::atomic_ref<uint32_t> shared(*word());
  const uint32_t now = shared.load();
  const bool waiting = Waiting(now) != 0;
  if (waiting) shared.store(now + kBroadcastStep);
  const bool unlocked = lock_.Unlock();
  if (waiting) platform::WakeByAddressAll(word());
  return waiting && unlocked;
}

}  // namespace ipc
