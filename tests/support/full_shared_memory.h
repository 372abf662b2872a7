// A /dev/shm of one's own, full: any account can fill the machine's, and what the programs do then
// is tested without filling the host's.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// The exit code a forked child gives when it cannot have a /dev/shm of its own; the test skips.
constexpr int kNoPrivateSharedMemory = 77;

// For a forked child (or a process about to exec the program under test): puts a small tmpfs of its
// own over /dev/shm in a mount namespace of its own and fills it, leaving `free_pages` pages free.
// The host's /dev/shm is not touched and the tmpfs goes with the process. False, with the reason,
// where the system refuses the namespace (no CAP_SYS_ADMIN).
bool UseFullSharedMemory(size_t free_pages, std::string* why);

}  // namespace testing_support
