// The first step of every executable of ours that opens a machine root, taken before it reads or
// writes anything there or opens its log. A process with root's rights works only in root's own
// machine; in another account's machine it becomes that account for the whole run, as a login does,
// so that nothing the account's programs do meets anything of root's: no terminal, no file, no
// process.
#pragma once

#include <string_view>

namespace platform {

// The exit code of a run refused because whose machine it opens cannot be told.
constexpr int kMachineAccountRefused = 5;

// Without root's rights, and in root's own machine (machine_account.h), returns at once. In another
// account's machine the process forks. The child becomes that account (its supplementary groups,
// gid and uid; HOME, USER, LOGNAME and SHELL from its entry; the machine root named by its absolute
// path), in a session of its own with /dev/null as its input and pipes as its output, holding no
// descriptor of this process's terminal, and returns to go on with the run. The machine's own
// rights go with it: elevated, unless this process was started without them. The parent, root,
// only relays the child's output to its own, passes SIGINT, SIGTERM and SIGHUP on, and ends as the
// child ends. Where whose machine it is cannot be told, one line on standard error names the places
// and the account to run as, and the process exits with kMachineAccountRefused. `program` starts
// that line. Call it before any thread starts.
void EnterMachineAccount(std::string_view program);

}  // namespace platform
