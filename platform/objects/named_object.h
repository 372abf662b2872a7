// Named kernel objects (mutexes, semaphores, file mappings) with the lifetime Windows gives them: an
// object lives while some process holds it; the first holder of an object that nobody holds starts
// it afresh (zero-filled); the last holder's close removes it; a process that dies, however it dies,
// lets go of everything it held, and one that exits lets go of what it still held at exit.
//
// Each object is a file in /dev/shm; every holder keeps a shared lock on it (holder_lock.h). Its name
// is a keyed hash of the object's name made with the machine root's key (object_root.h), so two
// roots never meet and no other account can foretell it. Objects belong to the machine's account
// (machine_account.h), which every process that works in the machine runs as, mode 0600.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace platform {

enum class ObjectKind : uint8_t { kMutex, kSemaphore, kFileMapping };

enum class OpenDisposition : uint8_t {
  kCreateOrOpen,  // CreateMutex / CreateSemaphore / CreateFileMapping
  kOpenExisting,  // OpenMutex / OpenSemaphore / OpenFileMapping
};

struct HeldObject;

// Windows names: "Global\X" is machine-wide; "Local\X" and a plain "X" belong to the session of
// machine.json "session_id" (default 1). Any text is a valid name: it never becomes a path.
class NamedObject {
 public:
  // Runs once on the zero-filled memory of an object created afresh, before anyone else sees it.
  using Initializer = std::function<bool(void* data, size_t size)>;
  // For an object that may outlive its holders: whether its memory still holds something a later
  // holder will want. Asked by the last holder's close (true keeps the object) and by an opener that
  // finds the object without holders (true: it is taken as it is, not started afresh).
  using StillNeeded = std::function<bool(const void* data, size_t size)>;

  NamedObject() = default;
  NamedObject(NamedObject&& other) noexcept;
  NamedObject& operator=(NamedObject&& other) noexcept;
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;
  ~NamedObject();

  // `size` counts when the object is created (rounded up to whole pages); an object that lives
  // keeps its creator's size. A success carries 0 when the object was created afresh, 183 (already
  // exists) when a live one was opened; a failure 2 (no such object), 5 (access denied), 87 (bad
  // size or empty name) or what the system said.
  [[nodiscard]] static Result<NamedObject> Open(ObjectKind kind, WStringView name, OpenDisposition disposition,
                                                uint64_t size, const Initializer& init,
                                                const StillNeeded& still_needed = nullptr);

  // Whether some process holds the object of that name and kind: what opening it would tell, without
  // opening it (no handle, no mapping, no lock taken).
  static bool Exists(ObjectKind kind, WStringView name);

  bool valid() const { return held_ != nullptr; }
  // The object's memory. Every handle of one process on one object has the same address: the
  // process maps each object once.
  void* data() const;
  size_t size() const;
  // Whether this is the process's last open handle on the object.
  bool only_handle() const;
  // Gives the handle up; the process's last handle gives the object up, and the last holder's close
  // removes it. With `unmap` false the memory of a last handle stays mapped for the rest of the
  // process (something of this process still points into it).
  void Close(bool unmap = true);

 private:
  HeldObject* held_ = nullptr;
};

struct NamedObjectInfo {
  ObjectKind kind;
  std::string name;  // "Global\X" or "Local\X"
  int session = 0;   // 0 for Global
  bool live = false;  // some process holds it (asked of the kernel for this object alone)
  int holders = -1;   // from /proc/locks, which a busy machine may misreport; -1 when unreadable
};

// The named objects of the current machine root; an object whose holders all died shows as not
// live until its next opener or a sweep replaces it.
std::vector<NamedObjectInfo> ListNamedObjects();

enum class SweepScope {
  kUnread,      // what no one will read: objects without holders, except those that may outlive
                // their holders while another object of the root lives
  kRootRemoved, // everything without holders, and whatever roots that are gone left behind
};
// Removes what holders that died left behind in the current machine root; returns how many objects.
int RemoveDeadObjects(SweepScope scope = SweepScope::kUnread);

const char* ObjectKindName(ObjectKind kind);

// The prefix of this machine root's objects in /dev/shm ("tessaro.<12 hex digits>.").
std::string SharedMemoryPrefix();

// How many times this process has opened or created an object, or found that one exists, so far:
// tells a test whether a call touched the object namespace at all.
uint64_t NamedObjectOpenCount();

}  // namespace platform
