#include "platform/objects/named_mutex.h"

#include <linux/futex.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#include <filesystem>
#include <string>

#include "platform/core/thread_info.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

pthread_mutex_t* MutexOf(void* data) { return static_cast<pthread_mutex_t*>(data); }

bool InitMutex(void* data, bool owned) {
  pthread_mutexattr_t attr;
  if (::pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            ::pthread_mutex_init(MutexOf(data), &attr) == 0;
  ::pthread_mutexattr_destroy(&attr);
  return ok && (!owned || ::pthread_mutex_lock(MutexOf(data)) == 0);
}

// The owner's thread id as the robust mutex records it, 0 when nobody owns it. Read atomically: other
// threads and processes change it as they lock.
pid_t OwnerOf(pthread_mutex_t* m) {
  return std::atomic_ref<int>(m->__data.__owner).load(std::memory_order_relaxed) & FUTEX_TID_MASK;
}

// How many times the owning thread has locked the recursive mutex; only the owner changes it.
unsigned LocksHeldByOwner(pthread_mutex_t* m) { return m->__data.__count; }

// A wait with a deadline on the monotonic clock. The thread sanitizer does not see this call, so in
// its builds the lock is told to it by hand.
int LockUntil(pthread_mutex_t* m, const struct timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
  const int rc = ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
  const bool locked = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(m, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
  return rc;
#else
  return ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#endif
}

bool IsThreadOfThisProcess(pid_t tid) {
  std::error_code ec;
  return tid > 0 && std::filesystem::exists("/proc/self/task/" + std::to_string(tid), ec);
}

}  // namespace

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    object_ = std::move(other.object_);
  }
  return *this;
}

void NamedMutex::Close() {
  if (!valid()) return;
  pthread_mutex_t* m = MutexOf(object_.data());
  // Only the process's last handle unmaps the memory; ownership stays while another handle is open.
  if (object_.only_handle() && OwnerOf(m) == static_cast<pid_t>(CurrentThreadId())) {
    for (unsigned held = LocksHeldByOwner(m); held > 0; --held) ::pthread_mutex_unlock(m);
  }
  object_.Close(!IsThreadOfThisProcess(OwnerOf(m)));
}

Result<NamedMutex> NamedMutex::Make(WStringView name, OpenDisposition disposition, bool owned) {
  return NamedObject::Open(ObjectKind::kMutex, name, disposition, sizeof(pthread_mutex_t),
                           [owned](void* data, size_t) { return InitMutex(data, owned); })
      .Transform([](NamedObject object) { return NamedMutex(std::move(object)); });
}

Result<NamedMutex> NamedMutex::Create(WStringView name) { return Make(name, OpenDisposition::kCreateOrOpen, false); }

Result<NamedMutex> NamedMutex::CreateOwned(WStringView name) {
  return Make(name, OpenDisposition::kCreateOrOpen, true);
}

Result<NamedMutex> NamedMutex::Open(WStringView name) { return Make(name, OpenDisposition::kOpenExisting, false); }

Result<uint32_t> NamedMutex::Wait(uint32_t timeout_ms) {
  if (!valid()) return Result<>::Failure(kErrorInvalidHandle);
  pthread_mutex_t* m = MutexOf(object_.data());
  int rc;
  if (timeout_ms == 0) {
    rc = ::pthread_mutex_trylock(m);
  } else if (timeout_ms == kInfinite) {
    rc = ::pthread_mutex_lock(m);
  } else {
    rc = LockUntil(m, DeadlineAfter(timeout_ms));
  }
  switch (rc) {
    case 0: return kWaitObject0;
    case EOWNERDEAD:
      // The owner died holding it: the caller owns it now, as Windows hands over an abandoned mutex.
      if (::pthread_mutex_consistent(m) != 0) {
        return Result<>::Failure(kErrorInvalidHandle, "an abandoned mutex cannot be made consistent");
      }
      return kWaitAbandoned;
    case EBUSY:
    case ETIMEDOUT: return kWaitTimedOut;
    default: return Result<>::Failure(WinErrorFromErrno(rc), "lock a mutex");
  }
}

uint32_t NamedMutex::Release() {
  if (!valid()) return kErrorInvalidHandle;
  pthread_mutex_t* m = MutexOf(object_.data());
  // Asked before unlocking: only the owner may unlock, and the answer is the same.
  if (OwnerOf(m) != static_cast<pid_t>(CurrentThreadId())) return kErrorNotOwner;
  int rc = ::pthread_mutex_unlock(m);
  if (rc == 0) return kErrorSuccess;
  return rc == EPERM ? kErrorNotOwner : WinErrorFromErrno(rc);
}

}  // namespace platform
