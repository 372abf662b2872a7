// Counting what a program does through strace's record of it (strace -f -o FILE).
#pragma once

#include <string>
#include <vector>

namespace bench {

struct SyscallCount {
  long calls = 0;
  long machine_json_opens = 0;
  long registry_db_opens = 0;
};

// A call interrupted by another process's line is written twice ("<unfinished ...>", then
// "<... resumed>"): counted once. Signals and exits are no calls.
SyscallCount CountSyscalls(const std::string& strace_record);

// Runs argv under strace (following children) with the environment given as NAME=VALUE texts on
// top of this process's; none when strace cannot run it.
bool TraceRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              SyscallCount* count);

// Installs strace through apt-get when it is missing. False when it still cannot be found.
bool EnsureStrace();

}  // namespace bench
