// A condition variable across processes: a semaphore that wakes, a lock, and a shared count of the
// threads (in any process) that wait on it.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/shm_memory.h"
#include "ipc/shm_mutex.h"

namespace ipc {

class ShmCondition {
 public:
  ~ShmCondition();
  // Opens P\_cond_sem_<name>, P\_cond_lock_<name> and the 4-byte count "_cond_shm_" + name, where P
  // is "Global" or "Local" by `global`. True when all three are open.
  bool Open(const std::string& name, bool global);
  void Close();
  bool valid() const;

  // With `m` held: releases it, waits for a broadcast (the low 32 bits of `ms`; all ones means no
  // limit), and takes `m` again. True only when woken by a broadcast and `m` is held again.
  bool Wait(ShmMutex& m, uint64_t ms);
  // Wakes every thread waiting now. False when nobody waited.
  bool Broadcast();

  // The shared count of waiting threads.
  int32_t* counter() const { return static_cast<int32_t*>(counter_.get()); }

 private:
  ShmSemaphore sem_;
  ShmMutex lock_;
  shm::Handle counter_;
};

}  // namespace ipc
