// What a Windows process knows about itself: its command line, its executable, its rights, the
// system version and the user's temporary folder.
#pragma once

#include <vector>

#include "platform/core/machine.h"
#include "platform/core/wide_text.h"

namespace platform {

// Process set-up, before anything else runs: curl's global state, SIGPIPE ignored, SIGCHLD at its
// default (so that the end of each program it starts can be taken), the original command line kept.
// Safe to call more than once.
void ProcessSetup();

// The original command line as Windows text (argv joined by the Windows quoting rules, argv[0]
// being the executable's Windows path). Available during static initialisation.
const WString& CommandLineW();

// The Windows rules for splitting a command line (backslashes before quotes, doubled quotes).
std::vector<WString> CommandLineToArgv(WStringView command_line);
// One argument quoted so that CommandLineToArgv gives it back unchanged; quotes only when needed.
WString QuoteArgument(WStringView argument);
// The same, always in double quotes.
WString QuoteArgumentAlways(WStringView argument);
WString JoinCommandLine(const std::vector<WString>& argv);

// The running executable's Windows path (GetModuleFileName): its place in the machine root, else
// TESSARO_EXE_PATH, else C:\<file name>.
WString ExecutablePathW();

// Elevated = effective uid 0, unless started with the "not elevated" mark (TESSARO_NOT_ELEVATED=1);
// machine.json "elevated" true/false forces either. A run with root's rights that became another
// account's (enter_machine_account.h) carries the "elevated" mark (TESSARO_ELEVATED=1): the
// machine's rights go with it, root's do not.
bool IsElevated();
// The same, as `machine` (as MachineDescription gives it) says.
bool IsElevated(const Machine& machine);
constexpr const char* kNotElevatedEnv = "TESSARO_NOT_ELEVATED";
constexpr const char* kElevatedEnv = "TESSARO_ELEVATED";

OsVersion GetOsVersion();

// The configured user's name (machine.json "user").
WString UserName();
WString UserName(const Machine& machine);

// GetTempPath: the user's temporary folder with a trailing backslash.
WString TempPathW();

}  // namespace platform
