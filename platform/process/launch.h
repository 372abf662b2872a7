// Programs started in a child process. Everything the child needs is made before the fork, since
// a child of a process with threads may only make system calls until its program runs; the child
// reports through a pipe why its program did not run.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/files/code_trust.h"
#include "platform/process/script_interpreter.h"

namespace platform {

struct Launch {
  // What runs: the file this descriptor names (the file that was checked, whatever is put at its
  // path since), else the file at `path` as the child's ids find it.
  int program_fd = -1;
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string working_folder;   // empty keeps this process's
  int stdio[3] = {-1, -1, -1};  // the child's standard descriptors; -1 keeps this process's
  bool new_session = false;
};

// Sets `launch` to run a checked file from its descriptor. With root's rights it runs only in root's
// own machine (CheckRootsOwnMachine), and a script only through an interpreter that passes the same
// check (CheckedInterpreter), kept in `*interpreter` for as long as the launch: as the kernel would
// run the script, but from the interpreter's descriptor, the script given by the path its check
// reached it through, which no other account can change. Fails (5) as those checks do.
Result<> RunCheckedFile(Launch* launch, const TrustedCodeFile& program, std::optional<Interpreter>* interpreter);

// Starts the launch's program in a child process. The child's id once its program runs; otherwise
// why it did not (2, 5, 193 (not a program) ... with the reason), the child then ended and reaped.
Result<pid_t> StartChild(const Launch& launch);

// The same in a process that no one waits for: it belongs to the system's reaper from the start,
// so it never stays behind as a zombie of this process.
Result<> StartOrphan(const Launch& launch);

// Waits for the end of a child that StartChild started and gives its status.
int WaitForChildEnd(pid_t pid);

}  // namespace platform
