// Root's part of a run that became another account's (enter_machine_account.h): it relays, passes
// signals on and ends as the run ends, and nothing the account does can hold or mislead it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string_view>

#include "platform/core/unique_fd.h"

namespace platform {

// What root's part takes through its relay: the signals it passes on (those of a terminal and of a
// supervisor, and the job control of a shell) and its child's end. The caller blocks them before
// the run is forked, so that none is lost meanwhile.
sigset_t RelaySignals();

// How long a run that was passed a signal that ends a process has to end: longer than the
// installer's own orderly quit, well under what a supervisor waits before it kills.
constexpr int kRunEndSeconds = 5;

// Whether this process's output `fd` has gone (its reader closed it): the run is then given a pipe
// that no one reads, and meets that at its first write as a direct run would.
bool OutputClosed(int fd);

// Relays the run's standard output and error (the read ends `out` and `err`; an invalid one is not
// relayed) to this process's own and passes the relayed signals on, but those this process ignores,
// which the run ignores too: one that ends a process is followed by SIGCONT, so that a stopped run
// hears it; SIGTSTP stops the run, then this process, and SIGCONT continues both. Ends as the run
// ended: with its exit code, or by its signal (whatever its number, those the C library keeps for
// itself too) without leaving a core. Never waits on its own output and hears the signals in every
// wait. The run's end is taken once it can be reaped: a run whose end another process holds (its
// tracer) keeps this process listening. A run passed a signal that ends a process has
// kRunEndSeconds, then it is killed, and this process ends by SIGKILL too, however the run's end is
// held. At the run's end it takes no more than the pipes hold then, and waits for its outputs to
// take that only while it was not told to end: the run's code comes back only once its outputs took
// it all (or their reader has gone); told to end before that, it ends by the signal it was told to
// end by, as the run would have, still in its write. Where its own output is closed it closes that
// pipe, so that the run meets that as a direct run would. Where relaying fails (no room for its
// threads, say), the run is killed, and one line naming `program` and `account` goes to standard
// error with exit code 1.
[[noreturn]] void RelayRun(std::string_view program, pid_t run, UniqueFd out, UniqueFd err, std::string_view account);

}  // namespace platform
