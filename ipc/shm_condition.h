// A condition variable across processes: a lock, and a shared 32-bit word that waiting threads
// sleep on. The word's low 12 bits count the threads (in any process) waiting on the condition; its
// high 20 bits count broadcasts. A broadcast moves the count on and wakes every sleeper, so each
// thread that was waiting at that moment wakes, whatever the others do.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/shm_memory.h"
#include "ipc/shm_mutex.h"

namespace ipc {

class ShmCondition {
 public:
  ~ShmCondition();
  // Opens the lock P\_cond_lock_<name> and the 4-byte word "_cond_shm_" + name, where P is
  // "Global" or "Local" by `global`, creating what does not exist. True when both are open.
  bool Open(const std::string& name, bool global);
  // The same, only when both exist (some process holds them); no line when they do not.
  bool OpenExisting(const std::string& name, bool global);
  void Close();
  bool valid() const;

  // With `m` held: releases it, waits for a broadcast (the low 32 bits of `ms`; all ones means no
  // limit), and takes `m` again. True only when woken by a broadcast and `m` is held again.
  bool Wait(ShmMutex& m, uint64_t ms);
  // Wakes every thread waiting now. False when nobody waited.
  bool Broadcast();

  // The shared word.
  uint32_t* word() const { return static_cast<uint32_t*>(word_.get()); }
  static uint32_t Waiting(uint32_t word) { return word & kWaitingMask; }

 private:
  static constexpr uint32_t kWaitingMask = 0xFFF;
  static constexpr uint32_t kBroadcastStep = 0x1000;
  bool OpenParts(const std::string& name, bool global, bool create);
  ShmMutex lock_;
  shm::Handle word_;
};

}  // namespace ipc
