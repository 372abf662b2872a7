#include "ipc/shm_condition.h"

#include "platform/wait_result.h"

namespace ipc {

ShmCondition::~ShmCondition() {
  sem_.Close();
  lock_.Close();
  counter_.Close();
}

bool ShmCondition::Open(const std::string& name, bool global) {
  Close();
  const std::string prefix = global ? "Global\\" : "Local\\";
  if (!sem_.Open(prefix + "_cond_sem_" + name)) return false;
  if (!lock_.Open(prefix + "_cond_lock_" + name)) {
    sem_.Close();
    return false;
  }
  if (!counter_.GetMem("_cond_shm_" + name, sizeof(int32_t), global)) {
    counter_.Close();
    sem_.Close();
    lock_.Close();
    return false;
  }
  return true;
}

void ShmCondition::Close() {
  if (!valid()) return;
  sem_.Close();
  lock_.Close();
  counter_.Close();
}

bool ShmCondition::valid() const { return sem_.valid() && lock_.valid() && counter_.get() != nullptr; }

bool ShmCondition::Wait(ShmMutex& m, uint64_t ms) {
  if (!valid()) return false;
  if (!lock_.Lock()) return false;
  int32_t& count = *counter();
  count = count < 0 ? 1 : count + 1;
  lock_.Unlock();
  const uint32_t timeout = static_cast<uint32_t>(ms);  // all ones: no limit
  // A broadcast that comes between the release and the wait is kept by the semaphore's count.
  m.Unlock();
  const bool signalled = sem_.Wait(timeout) == platform::kWaitObject0;
  const bool relocked = m.Lock();
  if (!signalled && lock_.Lock()) {
    --count;
    lock_.Unlock();
  }
  return signalled && relocked;
}

bool ShmCondition::Broadcast() {
  if (!valid() || !lock_.Lock()) return false;
  int32_t& count = *counter();
  bool posted = false;
  if (count >= 1) {
    posted = sem_.Post(count);
    count = 0;
  }
  return lock_.Unlock() && posted;
}

}  // namespace ipc
