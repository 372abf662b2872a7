// Named mutexes as Windows has them: owned by a thread, re-entrant for that thread, and handed to
// the next waiter as "abandoned" when the owner dies holding it (a process killed by SIGKILL too).
#pragma once

#include <cstdint>
#include <utility>

#include "platform/objects/named_object.h"
#include "platform/objects/wait_result.h"

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  NamedMutex(NamedMutex&&) noexcept = default;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  ~NamedMutex() { Close(); }

  // CreateMutex (not initially owned). `error`: 0 created, 183 opened a live one, else the failure.
  static NamedMutex Create(WStringView name, uint32_t* error = nullptr);
  // CreateMutex with the initial owner: the calling thread owns a mutex that this call created
  // (error 0), from the moment anyone else can see it; an opened live one is not owned.
  static NamedMutex CreateOwned(WStringView name, uint32_t* error = nullptr);
  // OpenMutex: 2 when no process holds a mutex of that name.
  static NamedMutex Open(WStringView name, uint32_t* error = nullptr);

  // Whether some process holds a mutex of that name (what OpenMutex tells), opening nothing.
  static bool Exists(WStringView name) { return NamedObject::Exists(ObjectKind::kMutex, name); }

  bool valid() const { return object_.valid(); }
  // kWaitObject0, kWaitAbandoned (the caller owns it now; whatever it guarded may be half-done),
  // kWaitTimeout, or kWaitFailed with `error` set. kInfinite waits without limit.
  uint32_t Wait(uint32_t timeout_ms, uint32_t* error = nullptr);
  // ReleaseMutex: 0, or 288 when the calling thread does not own it.
  uint32_t Release();
  // CloseHandle. Another handle of the process keeps the mutex, and its ownership, as it is. The
  // mutex's memory sits on its owner's robust list while it is owned, so an owner must not see it
  // unmapped: at the process's last handle the calling thread's ownership is given up in full
  // first, and a mutex that another thread of this process owns keeps its memory mapped.
  void Close();

 private:
  explicit NamedMutex(NamedObject object) : object_(std::move(object)) {}
  static NamedMutex Make(WStringView name, OpenDisposition disposition, bool owned, uint32_t* error);
  NamedObject object_;
};

}  // namespace platform
