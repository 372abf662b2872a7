// A program started as from a login shell on a terminal: the leader of a session of its own whose
// controlling terminal is a fresh pseudo-terminal, which the test holds both ends of. The test can
// then see what was typed into that terminal (TIOCSTI pushes input there) for the next reader, as
// root's shell would read it once the program ends.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/unique_fd.h"
#include "tests/support/child_process.h"

namespace testing_support {

class TerminalSession {
 public:
  // Runs `argv` (argv[0] a path) with the test's environment. Its standard descriptors are the
  // terminal itself, or with `stdio_elsewhere` /dev/null for input and the test's standard error
  // for output, so that only its controlling terminal leads to the terminal. Ends with the test.
  static std::unique_ptr<TerminalSession> Start(const std::vector<std::string>& argv, bool stdio_elsewhere);
  pid_t pid() const { return process_->pid(); }
  // The terminal device, as /proc/PID/fd shows it of every descriptor that leads to it.
  dev_t device() const { return device_; }

  // The exit code (128 + signal for a killed program), or -1 when it did not end in time (it is
  // killed then).
  int Wait(int timeout_ms) { return process_->Wait(timeout_ms); }
  // How it ended, as waitpid tells it.
  int status() const { return process_->status(); }
  // What the terminal's next reader would read: input typed or pushed into it, line by line.
  std::string TypedInput();
  // Everything written to the terminal so far.
  std::string Output();

 private:
  TerminalSession(std::unique_ptr<ChildProcess> process, platform::UniqueFd controller, platform::UniqueFd terminal,
                  dev_t device);

  std::unique_ptr<ChildProcess> process_;
  platform::UniqueFd controller_;  // the pseudo-terminal's other end
  platform::UniqueFd terminal_;    // a descriptor of the terminal itself, as a shell's reader holds it
  dev_t device_;
};

}  // namespace testing_support
