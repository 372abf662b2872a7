#include "ipc/shm_waiter.h"

namespace ipc {

void ShmWaiter::Name(const std::string& name) {
  Close();
  quit_ = false;
  name_ = name;
}

bool ShmWaiter::Open(const std::string& name) {
  Name(name);
  return Hold(true);
}

bool ShmWaiter::Hold(bool create) {
  if (held_) return true;
  std::lock_guard lock(hold_mutex_);
  if (held_ || name_.empty()) return held_;
  const std::string condition = "_waiter_cond_" + name_;
  const std::string waiter_lock = "_waiter_lock_" + name_;
  const bool opened = create ? condition_->Open(condition, global_) && lock_.Open(waiter_lock)
                             : condition_->OpenExisting(condition, global_) && lock_.OpenExisting(waiter_lock);
  if (!opened) {
    condition_->Close();
    lock_.Close();
    return false;
  }
  held_ = true;
  return true;
}

void ShmWaiter::Close() {
  std::lock_guard lock(hold_mutex_);
  held_ = false;
  condition_->Close();
  lock_.Close();
}

bool ShmWaiter::valid() const { return held_; }

bool ShmWaiter::WaitIf(const std::function<bool()>& pred, uint64_t ms) {
  if (!Hold(true) || !lock_.Lock()) return false;
  while (!quit_ && pred()) {
    if (!condition_->Wait(lock_, ms)) {
      lock_.Unlock();
      return false;
    }
  }
  lock_.Unlock();
  return true;
}

bool ShmWaiter::Broadcast() {
  // The state the broadcast tells of was changed before this test, so a waiter that opens the
  // objects later sees it in its own first test.
  if (!Hold(false)) return false;
  if (lock_.Lock()) lock_.Unlock();
  return condition_->Broadcast();
}

void ShmWaiter::QuitWaiting() {
  quit_ = true;
  // A thread of this process that waits holds the objects; one about to wait sees the mark first.
  if (held_) Broadcast();
}

}  // namespace ipc
