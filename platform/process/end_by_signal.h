// Ending this process by a signal, as a process that signal ended, whatever the signal's number.
#pragma once

namespace platform {

// Ends this process by `signal` (1 to 64) with the signal's default action, as its waiter then
// sees it. The C library refuses to act on the signals it keeps for itself (32 and 33), so the
// action is set, and the signal unblocked, through the kernel's own calls. Where the signal's
// default is not to end a process, or the kernel refuses, this process exits with 128 + signal,
// as a shell reports that signal.
[[noreturn]] void EndBySignal(int signal);

}  // namespace platform
