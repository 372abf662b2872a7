// A child process for multi-process tests: started by exec or by fork, its standard output read
// line by line or to its end with a time-out, and always reaped (killed first if need be), so a test
// never hangs. It ends with the test's process however that ends (bound_fork.h).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// What becomes of a spawned child's standard error.
enum class ChildStderr {
  kInherit,  // the test's own
  kMerge,    // into the standard output that the test reads
  kCapture,  // kept apart: ReadToEnd's `err`
};

class ChildProcess {
 public:
  // Runs `argv` (argv[0] a path) with the test's environment plus `extra_env` ("NAME=value", which
  // replaces a variable of the same name).
  static std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extra_env = {},
                                             ChildStderr stderr_mode = ChildStderr::kInherit);

  // Runs `body` in a forked copy of this process; its result is the exit code. Only for a test
  // process that has no other threads at that moment. The child writes to its `out` descriptor.
  static std::unique_ptr<ChildProcess> Fork(const std::function<int(int out)>& body);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's id, kept once it has been reaped (never -1, which kill(2) takes for every process).
  pid_t pid() const { return pid_; }

  // The next line of output, or false when none came within the time-out or the output ended.
  bool ReadLine(std::string* line, int timeout_ms = 10000);
  // Reads lines until one equals `expected`; the lines before it go to `skipped` when given.
  bool WaitForLine(const std::string& expected, int timeout_ms = 10000, std::vector<std::string>* skipped = nullptr);
  // Everything the child writes until it closes its output (and its captured standard error); false
  // when that does not happen within the time-out.
  bool ReadToEnd(std::string* out, std::string* err = nullptr, int timeout_ms = 10000);

  // True while the child runs; an ended child is reaped and its exit code kept for Wait.
  bool Running();
  void Kill(int sig = SIGKILL);
  // The exit code (128 + signal for a killed child), or -1 when it did not end in time; a child
  // that does not end in time is killed.
  int Wait(int timeout_ms = 10000);
  // How an ended child ended, as waitpid tells it (WIFSIGNALED, WCOREDUMP...): tells a child killed
  // by a signal from one that exited with 128 + its number.
  int status() const { return status_; }

 private:
  ChildProcess(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  const pid_t pid_;
  bool reaped_ = false;
  int out_;
  int err_;
  int exit_code_ = -1;
  int status_ = -1;
  std::string buffer_;
};

// In a forked child: runs `argv` (argv[0] a path) with this process's environment; exits with 127
// where it cannot.
[[noreturn]] void Exec(const std::vector<std::string>& argv);

// Writes one line to a forked child's output descriptor.
void WriteLine(int fd, const std::string& text);

// In a forked child with root's rights: takes those of account `uid` instead, with the group of the
// same number and no supplementary groups. False when a step fails.
bool DropToAccount(uid_t uid);

}  // namespace testing_support
