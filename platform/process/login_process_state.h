// What of root's process a run that root starts as another account takes along. A fork keeps the
// whole process state and an exec most of it; the run gets instead what a login of the account
// starts with: nothing that took root's rights to set, and nothing that lets it take root's.
// docs/safety.md has the whole table, attribute by attribute.
#pragma once

#include "platform/core/result.h"

namespace platform {

// In root's part, before its fork: a deadline policy lets no fork through, so it is left to this
// process alone and the child starts without it.
Result<> LeaveNoDeadlineToChildren();

// In the child, with root's rights still, before its ids change: a umask with 022 added, nice not
// below 0, no realtime scheduling policy and no realtime I/O class, an OOM adjustment not below 0,
// limits no higher than the system's first process has, and no securebits where root may clear
// them. Fails, naming the step, where one cannot be taken.
Result<> TakeLoginProcessState();

// In the child once its ids are the account's: no capability in any set (permitted, effective,
// inheritable, ambient) and no securebits. Fails where any is left.
Result<> DropRootsCapabilities();

}  // namespace platform
