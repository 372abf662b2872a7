// The named mutex the transport's conditions and waiters are made of.
#pragma once

#include <cstdint>
#include <string>

#include "platform/objects/named_mutex.h"

namespace ipc {

class ShmMutex {
 public:
  // Creates or opens the mutex of `name` (the kernel name, unchanged).
  bool Open(const std::string& name);
  // Opens the mutex only when some process holds it; no line when none does.
  bool OpenExisting(const std::string& name);
  // Waits without limit. A mutex whose owner died is taken over: released and waited for again.
  bool Lock();
  bool Unlock();
  void Close() { mutex_.Close(); }
  bool valid() const { return mutex_.valid(); }

 private:
  platform::NamedMutex mutex_;
};

}  // namespace ipc
