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
// "<... resumed>"): counted once. Signals and exits are no calls. With `until`, counting ends with
// the first call whose line holds that text (strings are recorded up to 128 bytes).
SyscallCount CountSyscalls(const std::string& strace_record, const std::string& until = "");

// The strace command line that records argv and its children into `record_path`.
std::vector<std::string> StraceCommand(const std::vector<std::string>& argv, const std::string& record_path);

// Installs strace through apt-get when it is missing. False when it still cannot be found.
bool EnsureStrace();

}  // namespace bench
