// A hold at the very end of a process that ends through exit(), for tests: with settings.json
// "exit_hold_ms" above 0 the process, once the objects made after HoldExitWhenAsked are destroyed and
// the exit handlers registered after it have run, writes "exit held" on its standard error and stays
// that many milliseconds before it ends. A thread the run left running then meets those objects
// destroyed for certain, not only when its moment falls within the few milliseconds of exit. An end
// through std::quick_exit passes the hold by.
#pragma once

namespace boot {

// Called first in main, so that the hold follows the whole run's teardown.
void HoldExitWhenAsked();

}  // namespace boot
