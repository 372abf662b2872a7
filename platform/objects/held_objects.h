// What this process holds of named objects: one record per object, however many handles the process
// has opened on it (as Windows has one kernel object behind them), so each object is mapped once.
// The list lets go of everything when the process exits (as Windows closes a process's handles),
// and a forked child never acts for its parent.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/objects/named_object.h"
#include "platform/objects/object_root.h"

namespace platform {

struct HeldObject {
  int fd = -1;  // carries the holder lock
  void* data = nullptr;
  size_t size = 0;
  std::string path;
  std::shared_ptr<const ObjectRoot> root;
  pid_t holder = 0;  // the process that holds it; in a forked child the record is only memory
  NamedObject::StillNeeded still_needed;
  int handles = 1;
  bool let_go = false;  // already given up (at exit, or inherited through fork)
};

// Gives up the holder lock and closes its descriptor: the last holder removes the object, unless its
// memory is still needed and its machine root still there. The memory must still be mapped.
void LetGoOfObject(HeldObject& held);

// Another handle on the object of `path` that this process holds already; null when it holds none.
HeldObject* AddHandle(const std::string& path);
// Whether this process holds the object of `path`.
bool HoldsObject(const std::string& path);
// Takes a newly opened object into the list and returns its record. When another thread of the
// process took the same object meanwhile, `opened` is let go of, that one's record gets a handle
// and `another_first` is set.
HeldObject* AddHeldObject(HeldObject opened, bool* another_first);
// Whether the record has no handle but the caller's.
bool OnlyHandle(const HeldObject* held);
// Gives up one handle; with the last one the object is given up (if this process still holds it),
// unmapped when `unmap`, and the record freed.
void ReleaseHandle(HeldObject* held, bool unmap);

}  // namespace platform
