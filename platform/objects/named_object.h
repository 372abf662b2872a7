// Named kernel objects (mutexes, semaphores, file mappings) with the lifetime Windows gives them: an
// object lives while some process holds it; the first holder of an object that nobody holds starts
// it afresh (zero-filled); the last holder's close removes it; a process that dies, however it dies,
// lets go of everything it held.
//
// Each object is a file in /dev/shm named after the machine root (so two roots never meet) and a
// lock file under <machine root>/objects/ on which every holder keeps a shared flock. Create, open
// and close decide under an exclusive flock on objects/.lock, so "last closer removes" and "first
// opener initialises" never overlap. Objects belong to the machine root's owner, mode 0600.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/wide_text.h"

namespace platform {

enum class ObjectKind : uint8_t { kMutex, kSemaphore, kFileMapping };

enum class OpenDisposition : uint8_t {
  kCreateOrOpen,  // CreateMutex / CreateSemaphore / CreateFileMapping
  kOpenExisting,  // OpenMutex / OpenSemaphore / OpenFileMapping
};

// Windows names: "Global\X" is machine-wide; "Local\X" and a plain "X" belong to the session of
// machine.json "session_id" (default 1). Any text is a valid name: it never becomes a path.
class NamedObject {
 public:
  // Runs once on the zero-filled memory of an object created afresh, before anyone else sees it.
  using Initializer = std::function<bool(void* data, size_t size)>;

  NamedObject() = default;
  NamedObject(NamedObject&& other) noexcept;
  NamedObject& operator=(NamedObject&& other) noexcept;
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;
  ~NamedObject();

  // `size` counts when the object is created (rounded up to whole pages); an object that lives
  // keeps its creator's size. `error` receives 0 when the object was created afresh,
  // 183 (already exists) when a live one was opened, or the Windows error of the failure
  // (2 no such object, 5 access denied, 87 bad size or empty name).
  static NamedObject Open(ObjectKind kind, WStringView name, OpenDisposition disposition, uint64_t size,
                          const Initializer& init, uint32_t* error);

  bool valid() const { return data_ != nullptr; }
  void* data() const { return data_; }
  size_t size() const { return size_; }
  // Gives the object up; the last holder's close removes it. With `unmap` false the memory stays
  // mapped for the rest of the process (something of this process still points into it).
  void Close(bool unmap = true);

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  int lock_fd_ = -1;
  std::string objects_dir_;
  std::string lock_path_;
  std::string shm_name_;
};

struct NamedObjectInfo {
  ObjectKind kind;
  std::string name;  // "Global\X" or "Local\X"
  int session = 0;   // 0 for Global
  int holders = -1;  // from /proc/locks, which a busy machine may misreport; -1 when unreadable
};

// The named objects of the current machine root; an object whose holders all died shows 0 holders
// until its next opener or RemoveDeadObjects replaces it.
std::vector<NamedObjectInfo> ListNamedObjects();

// Removes what holders that died left behind in the current machine root; returns how many objects.
int RemoveDeadObjects();

const char* ObjectKindName(ObjectKind kind);

// The prefix of this machine root's objects in /dev/shm ("tessaro.<hash of the root>.").
std::string SharedMemoryPrefix();

}  // namespace platform
