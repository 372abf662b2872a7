#include "ipc/shm_waiter.h"

namespace ipc {

bool ShmWaiter::Open(const std::string& name) {
  quit_ = false;
  condition_->Open("_waiter_cond_" + name, global_);
  if (!lock_.Open("_waiter_lock_" + name)) {
    condition_->Close();
    return false;
  }
  return condition_->valid();
}

void ShmWaiter::Close() {
  condition_->Close();
  lock_.Close();
}

bool ShmWaiter::WaitIf(const std::function<bool()>& pred, uint64_t ms) {
  if (!lock_.Lock()) return false;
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
  if (lock_.Lock()) lock_.Unlock();
  return condition_->Broadcast();
}

void ShmWaiter::QuitWaiting() {
  quit_ = true;
  Broadcast();
}

}  // namespace ipc
