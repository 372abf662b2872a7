// The run's session keyring. A forked child keeps its parent's, and with it every key that root's
// caller holds there: what the account's programs would add, find or read through it, and every
// lookup the kernel makes for them (a folder's encryption key among them), would be root's. The run
// joins a keyring of its own, or it does not start.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "platform/core/result.h"

namespace platform {

// The serial of the session keyring this process has (the user session keyring where it has none
// of its own); 0 where it cannot be read. Root's part reads it before its fork.
int32_t SessionKeyringSerial();

// In the child, once it is `account`: joins a new, empty session keyring, then checks that the one
// it has is that keyring, another than `roots` (root's part's SessionKeyringSerial) and the
// account's own. Fails, saying why, where none can be joined for any reason (a filter on the key
// calls included) or where what it has is not a new one of its own; but where the kernel itself has
// no key support at all (KernelWithoutKeys), there is no keyring to carry over and it succeeds.
Result<> JoinOwnSessionKeyring(uid_t account, int32_t roots);

// Whether the kernel itself has no key support, as the /proc at `proc` shows it: that folder is the
// kernel's own proc filesystem and ShowsAKernelWithoutKeys. False wherever that cannot be told.
bool KernelWithoutKeys(const std::filesystem::path& proc = "/proc");

// Whether the /proc opened as `proc` shows a kernel without key support, with nothing between it and
// this thread that could answer a key call as such a kernel does: it shows the system's own entries
// (a /proc mounted with subset=pid shows only processes), none of the key entries that a kernel with
// keys always shows (keys, key-users, sys/kernel/keys), and this thread with no seccomp filter and
// no tracer. A filter on calls hides no entry, but any filter could answer ENOSYS.
bool ShowsAKernelWithoutKeys(int proc);

}  // namespace platform
