// Before the installer window hands the app over to the store's device check, it leaves itself a
// way back: when the user's session ends before the verdict, the next logon starts the install
// again where it stopped (the auto-continue task).
#pragma once

namespace wrapper {

// Saves the auto-continue task of this run (its count plus 1, its install configuration), then the
// Run value that starts the installer at the next logon when the store will not start by itself
// then. A chain of continuations ends at its third: a task of count 3 is not saved, and no Run
// value is left without a saved task.
void ScheduleContinueInstall();

}  // namespace wrapper
