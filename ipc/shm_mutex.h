// The named mutex and semaphore the transport's conditions and waiters are made of.
#pragma once

#include <cstdint>
#include <string>

#include "platform/named_mutex.h"
#include "platform/named_semaphore.h"

namespace ipc {

class ShmMutex {
 public:
  // Creates or opens the mutex of `name` (the kernel name, unchanged).
  bool Open(const std::string& name);
  // Waits without limit. A mutex whose owner died is taken over: released and waited for again.
  bool Lock();
  bool Unlock();
  void Close() { mutex_.Close(); }
  bool valid() const { return mutex_.valid(); }

 private:
  platform::NamedMutex mutex_;
};

class ShmSemaphore {
 public:
  // Creates or opens the semaphore of `name`: count 0, maximum 2147483647.
  bool Open(const std::string& name);
  bool Post(int32_t count);
  // kWaitObject0, kWaitTimedOut or kWaitFailed; kInfinite waits without limit.
  uint32_t Wait(uint32_t timeout_ms) { return semaphore_.Wait(timeout_ms); }
  void Close() { semaphore_.Close(); }
  bool valid() const { return semaphore_.valid(); }

 private:
  platform::NamedSemaphore semaphore_;
};

}  // namespace ipc
