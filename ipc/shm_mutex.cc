/*
 * Wraps a platform named mutex under its unchanged kernel name. Open creates or opens it,
 * OpenExisting only opens it, and Lock and Unlock wait and release, logging failures through the
 * report lines.
 */
#include "ipc/shm_mutex.h"

#include "ipc/report_line.h"
#include "platform/core/win_error.h"

namespace ipc {

bool ShmMutex::Open(const std::string& name) {
  mutex_.Close();
  platform::Result<> made = platform::NamedMutex::Create(platform::Utf8ToUtf16(name)).Into(&mutex_);
  if (!made.ok()) {
    ErrLine("fail CreateMutex[%lu]: %s", static_cast<unsigned long>(made.error()), name.c_str());
    return false;
  }
  return true;
}

bool ShmMutex::OpenExisting(const std::string& name) {
  mutex_.Close();
  platform::Result<> opened = platform::NamedMutex::Open(platform::Utf8ToUtf16(name)).Into(&mutex_);
  if (!opened.ok() && opened.error() != platform::kErrorFileNotFound) {
    ErrLine("fail OpenMutex[%lu]: %s", static_cast<unsigned long>(opened.error()), name.c_str());
  }
  return opened.ok();
}

bool ShmMutex::Lock() {
  for (;;) {
    platform::Result<uint32_t> waited = mutex_.Wait(platform::kInfinite);
    const auto error = static_cast<unsigned long>(waited.error());
    if (!waited.ok()) {
      ErrLine("fail WaitForSingleObject[%lu]: 0x%08X", error, platform::kWaitFailed);
      return false;
    }
    switch (*waited) {
      // The wait that reports abandonment leaves this thread holding the mutex, so it is released
      // before waiting again; if that release fails, Lock returns false.
      case platform::kWaitAbandoned:
        OutLine("fail WaitForSingleObject[%lu]: WAIT_ABANDONED, try again.", error);
        if (!Unlock()) return false;
        continue;
      // An infinite wait should not time out, but if it does, Lock returns false instead of
      // claiming ownership.
      case platform::kWaitTimedOut: return false;
      default: return true;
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
