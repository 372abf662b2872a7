#include "ipc/shm_mutex.h"

#include "ipc/report_line.h"
#include "platform/core/win_error.h"

namespace ipc {

bool ShmMutex::Open(const std::string& name) {
  mutex_.Close();
  uint32_t error = 0;
  mutex_ = platform::NamedMutex::Create(platform::Utf8ToUtf16(name), &error);
  if (!mutex_.valid()) {
    ErrLine("fail CreateMutex[%lu]: %s", static_cast<unsigned long>(error), name.c_str());
    return false;
  }
  return true;
}

bool ShmMutex::OpenExisting(const std::string& name) {
  mutex_.Close();
  uint32_t error = 0;
  mutex_ = platform::NamedMutex::Open(platform::Utf8ToUtf16(name), &error);
  if (!mutex_.valid() && error != platform::kErrorFileNotFound) {
    ErrLine("fail OpenMutex[%lu]: %s", static_cast<unsigned long>(error), name.c_str());
  }
  return mutex_.valid();
}

bool ShmMutex::Lock() {
  for (;;) {
    uint32_t error = 0;
    uint32_t result = mutex_.Wait(platform::kInfinite, &error);
    switch (result) {
      case platform::kWaitObject0: return true;
      case platform::kWaitAbandoned:
        OutLine("fail WaitForSingleObject[%lu]: WAIT_ABANDONED, try again.", static_cast<unsigned long>(error));
        if (!Unlock()) return false;
        continue;
      case platform::kWaitTimedOut: return false;
      default:
        ErrLine("fail WaitForSingleObject[%lu]: 0x%08X", static_cast<unsigned long>(error), result);
        return false;
    }
  }
}

bool ShmMutex::Unlock() {
  uint32_t error = mutex_.Release();
  if (error != 0) {
    ErrLine("fail ReleaseMutex[%lu]", static_cast<unsigned long>(error));
    return false;
  }
  return true;
}

}  // namespace ipc
