// The lock that makes a process a holder of a named object: a shared lock on the first byte of the
// object's file, held through one open file description for as long as the process holds the object.
// Being a lock of the description (not of the process), it is dropped by the kernel however the
// process ends, and taking another kind of lock over it replaces it in one step.
#pragma once

#include <fcntl.h>

namespace platform {

// Takes or changes the lock without waiting: false when another description's lock is in the way.
bool TryLockFile(int fd, short type);
// Takes or changes the lock, waiting while another description holds a conflicting one.
bool WaitLockFile(int fd, short type);
void UnlockFile(int fd);
// Whether some other description holds any lock on the file now, taking none.
bool FileLockedByOthers(int fd);

}  // namespace platform
