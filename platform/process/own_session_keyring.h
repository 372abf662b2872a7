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
// calls included) or where what it has is not a new one of its own; but where the kernel has no key
// support at all, there is no keyring to carry over and it succeeds.
Result<> JoinOwnSessionKeyring(uid_t account, int32_t roots);

// Whether the kernel that serves the /proc at `proc` has no key support. One that has shows keys,
// key-users and sys/kernel/keys there, which no filter on calls hides; false where that /proc is not
// there to tell.
bool KernelWithoutKeys(const std::filesystem::path& proc = "/proc");

}  // namespace platform
