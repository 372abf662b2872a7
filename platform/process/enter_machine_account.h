// The first step of every executable of ours that opens a machine root, taken before it reads or
// writes anything there or opens its log. A process with root's rights works only in root's own
// machine; in another account's machine the program is run afresh as that account, as a login
// does, so that nothing the account's programs do meets anything of root's: no terminal, no file,
// no process, no memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The exit code of a run refused because whose machine it opens cannot be told.
constexpr int kMachineAccountRefused = 5;

// How the program is run again: its arguments (argv[0] first), and which of them, if any, names the
// machine root, which the run is given as the path it was decided on.
struct CommandLine {
  std::vector<std::string> argv;
  std::optional<size_t> root_argument;
};

// Without root's rights, returns at once. With them, a standard descriptor that root's caller left
// closed becomes /dev/null, and the machine root (TESSARO_SYSROOT, else the default) is resolved
// once and decided on (machine_account.h); the run uses that path from then on. In root's own
// machine the process goes on as root. In another account's machine this process forks, and the
// child becomes that account (its supplementary groups, gid and uid from its entry) with the
// process state a login of it starts with (login_process_state.h), in a session of its own with
// /dev/null as its input and pipes as its output (/dev/null for an output of root's that is not
// open), starts in root's working folder only where the account reaches that folder by itself
// (else in the machine root), and runs `command_line` afresh from this program's file, with a
// login's environment and the machine's own rights (elevated, unless this process was started
// without them). This process, root, only relays (run_relay.h) and never returns. Where whose
// machine it is cannot be told, or the account cannot be become, one line on standard error names
// the places and the account to run as, and the process exits with kMachineAccountRefused.
// `program` starts that line. Call it before any thread starts.
void EnterMachineAccount(std::string_view program, const CommandLine& command_line);

}  // namespace platform
