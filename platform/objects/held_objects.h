// What this process holds of named objects, so that it lets go of them when it exits (as Windows
// closes a process's handles) and a forked child never acts for its parent.
#pragma once

#include <sys/types.h>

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
  bool let_go = false;  // already given up (at exit, or inherited through fork)
};

// Gives up the holder lock and closes its descriptor: the last holder removes the object, unless its
// memory is still needed and its machine root still there. The memory must still be mapped.
void LetGoOfObject(HeldObject& held);

// Takes a record of a held object into the process's list.
void AddHeldObject(HeldObject* held);
// Gives the object up (if this process still holds it), unmaps it when asked, frees the record.
void ReleaseHeldObject(HeldObject* held, bool unmap);

}  // namespace platform
