// A program stand-in that a test started, directly or through the installer, ends with that test.
// The test's machine root names in the environment a lock file that the process owning the root
// holds for as long as the root lives, and every process started in the root inherits the name.
// Once nothing holds that lock (the test let its root go, or it ended however it ended), the
// stand-in ends as a stop signal ends it.
#pragma once

namespace program_standin {

// The environment variable that names the lock file.
constexpr char kRootOwnerLockEnv[] = "TESSARO_ROOT_OWNER_LOCK";

// Starts the watch when the environment names a lock (a stop signal at once when the file has
// gone with its owner). From then until the process ends the stand-in also holds a shared record
// lock on the file, so an owner that can take both kinds of lock whole again knows that its
// stand-ins have ended, even one that has not yet heard of its going.
void EndWithRootOwner();

}  // namespace program_standin
