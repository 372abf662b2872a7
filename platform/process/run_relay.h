// Root's part of a run that became another account's (enter_machine_account.h): it relays, passes
// signals on and ends as the run ends, and nothing the account does can hold or mislead it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string_view>

#include "platform/core/unique_fd.h"

namespace platform {

// What root's part passes on: the signals of a terminal and of a supervisor, and the job control
// of a shell. The caller blocks them before the run is forked, so that none is lost meanwhile.
sigset_t RelayedSignals();

// Whether this process's output `fd` has gone (its reader closed it): the run is then given a pipe
// that no one reads, and meets that at its first write as a direct run would.
bool OutputClosed(int fd);

// Relays the run's standard output and error (the read ends `out` and `err`) to this process's own
// and passes the relayed signals on: one that ends a process is followed by SIGCONT, so that a
// stopped run hears it; SIGTSTP stops the run, then this process, and SIGCONT continues both.
// Ends as the run ended: with its exit code, or by its signal without leaving a core. Never waits
// on its own output, hears the signals at every turn, and at the run's end takes no more than the
// pipes hold then, and waits for its outputs to take that only while it was not told to end. Where its own output is
// closed it closes that pipe, so that the run meets that as a direct run would. Where relaying fails, the run is ended
// and reaped, and one line naming `program` and `account` goes to standard error with exit code 1.
[[noreturn]] void RelayRun(std::string_view program, pid_t run, UniqueFd out, UniqueFd err, std::string_view account);

}  // namespace platform
