// Waiting across processes for a state in shared memory: the waiter tests its predicate under a
// lock that every broadcaster takes too, so a broadcast never slips between test and wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/shm_condition.h"
#include "ipc/shm_mutex.h"

namespace ipc {

class ShmWaiter {
 public:
  ShmWaiter() : condition_(std::make_unique<ShmCondition>()) {}

  void set_global(bool global) { global_ = global; }
  bool global() const { return global_; }

  // The waiter's objects: the condition "_waiter_cond_" + name (by the global flag) and the lock
  // "_waiter_lock_" + name, which has no prefix and so lives in the session's namespace.
  // Names the waiter and opens (or creates) its objects at once.
  bool Open(const std::string& name);
  // Names the waiter without opening anything: the first wait opens its objects, and a broadcast
  // opens them only when some process holds them, since nobody can wait on a waiter no process
  // holds. A channel end that only broadcasts then costs no objects of its own.
  void Name(const std::string& name);
  // Opens (or creates) a named waiter's objects now: a broadcaster then finds them held, where it
  // would otherwise look for them at every broadcast until the first wait.
  bool Hold() { return Hold(true); }
  void Close();
  // Whether this waiter holds its objects.
  bool valid() const;

  // Waits while `pred` holds and no quit was asked; `ms` limits each single wait. False when a
  // wait ended without a broadcast (time-out or failure).
  bool WaitIf(const std::function<bool()>& pred, uint64_t ms);
  bool Broadcast();
  // Ends this process's waits on the waiter (the mark is not shared with other processes).
  void QuitWaiting();

 private:
  // Opens the objects unless held: creating them, or only when they exist.
  bool Hold(bool create);

  std::string name_;
  mutable std::mutex hold_mutex_;  // the objects are opened once, by whichever thread comes first
  std::atomic<bool> held_{false};
  std::unique_ptr<ShmCondition> condition_;
  ShmMutex lock_;
  std::atomic<bool> quit_{false};
  bool global_ = true;
};

}  // namespace ipc
