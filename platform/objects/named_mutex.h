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

  // CreateMutex (not initially owned). A success carries 0 when it created the mutex, 183 when it
  // opened a live one.
  [[nodiscard]] static Result<NamedMutex> Create(WStringView name);
  // CreateMutex with the initial owner: the calling thread owns a mutex that this call created
  // (success 0), from the moment anyone else can see it; an opened live one (183) is not owned.
  [[nodiscard]] static Result<NamedMutex> CreateOwned(WStringView name);
  // OpenMutex: fails with 2 when no process holds a mutex of that name.
  [[nodiscard]] static Result<NamedMutex> Open(WStringView name);

  // Whether some process holds a mutex of that name (what OpenMutex tells), opening nothing.
  static bool Exists(WStringView name) { return NamedObject::Exists(ObjectKind::kMutex, name); }

  bool valid() const { return object_.valid(); }
  // kWaitObject0, kWaitAbandoned (the caller owns it now; whatever it guarded may be half-done) or
  // kWaitTimedOut; a failure where WaitForSingleObject answers kWaitFailed. kInfinite waits without
  // limit.
  [[nodiscard]] Result<uint32_t> Wait(uint32_t timeout_ms);
  // ReleaseMutex: 0, or 288 when the calling thread does not own it.
  uint32_t Release();
  // CloseHandle. Another handle of the process keeps the mutex, and its ownership, as it is. The
  // mutex's memory sits on its owner's robust list while it is owned, so an owner must not see it
  // unmapped: at the process's last handle the calling thread's ownership is given up in full
  // first, and a mutex that another thread of this process owns keeps its memory mapped.
  void Close();

 private:
  explicit NamedMutex(NamedObject object) : object_(std::move(object)) {}
  static Result<NamedMutex> Make(WStringView name, OpenDisposition disposition, bool owned);
  NamedObject object_;
};

}  // namespace platform
