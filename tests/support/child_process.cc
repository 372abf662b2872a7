/*
 * Starts child processes by exec or by fork through ForkBoundToThisProcess, and hands the test a
 * ChildProcess that owns the child's id and the read ends of its pipes. Spawn builds argv and the
 * environment before the fork, so the child only duplicates descriptors and execs, and a failed
 * exec sends its errno back through a close-on-exec pipe. ReadLine keeps bytes it has read ahead
 * in buffer_, which WaitForLine and ReadToEnd also draw on, so no output is lost between calls.
 * Running, Wait and the destructor share reaped_, so the child is reaped exactly once.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/bound_fork.h"

// The process's current environment, copied so that extra_env can be merged into it before the
// fork.
extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds and clamps at zero, so poll never gets a negative (endless)
// time-out; a deadline 1.5 ms away gives 1, a passed one gives 0.
int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Folds a waitpid status into one code, e.g. 137 for a child killed by SIGKILL (9); an exit(137)
// gives the same code, which is why status_ is kept as well.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

void ClosePair(int fds[2]) {
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& extra_env,
                                                  ChildStderr stderr_mode) {
  // With no arguments there is no program path to exec.
  if (argv.empty()) return nullptr;
  int out[2];
  // Every pipe is close-on-exec: the dup2 copies in the child survive the exec, but no other pipe
  // end leaks into the program, and a successful exec closes the error pipe.
  if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  int err[2] = {-1, -1};
  // err stays {-1, -1} unless standard error is captured; the cleanup below tests it against -1
  // for that reason.
  if (stderr_mode == ChildStderr::kCapture && ::pipe2(err, O_CLOEXEC) != 0) {
    ClosePair(out);
    return nullptr;
  }
  // The child writes its exec's errno here; a successful exec closes it unwritten.
  int exec_error[2];
  if (::pipe2(exec_error, O_CLOEXEC) != 0) {
    ClosePair(out);
    if (err[0] >= 0) ClosePair(err);
    return nullptr;
  }
  // Pointers into argv's strings, built before the fork so the child needs no allocation.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  // A variable given again in extra_env takes its new value.
  auto overridden = [&](std::string_view variable) {
    for (const auto& e : extra_env) {
      // Names are compared with their '=': "PATH=/bin" matches "PATH=/usr/bin" but not "PATHX=1".
      if (variable.substr(0, variable.find('=') + 1) == std::string_view(e).substr(0, e.find('=') + 1)) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) env_text.push_back(*e);
  }
  // Replacements go last, in the order given.
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // The child keeps the signal mask of the thread that asked for it, whichever thread forks.
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  // Only async-signal-safe calls between the fork and the exec.
  const pid_t pid = ForkBoundToThisProcess([&] {
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    // Standard output always goes to the out pipe; standard error follows it for kMerge, goes to
    // err for kCapture and is untouched for kInherit. A failed dup2 skips the exec, so its errno
    // is the one reported.
    if (::dup2(out[1], STDOUT_FILENO) >= 0 &&
        (stderr_mode != ChildStderr::kMerge || ::dup2(out[1], STDERR_FILENO) >= 0) &&
        (stderr_mode != ChildStderr::kCapture || ::dup2(err[1], STDERR_FILENO) >= 0)) {
      ::execve(args[0], args.data(), env.data());
    }
    // Reached only when dup2 or execve failed; errno is saved before write can change it, and
    // ForkBoundToThisProcess then exits the child with 127.
    const int error = errno;
    ssize_t ignored = ::write(exec_error[1], &error, sizeof error);
    (void)ignored;
  });
  ::close(out[1]);
  // The parent drops its copies of the write ends so that reads see end of output once the child
  // closes its own.
  if (err[1] >= 0) ::close(err[1]);
  ::close(exec_error[1]);
  int error = 0;
  ssize_t got;
  do {
    // Blocks until the child writes an errno or its exec closes the pipe (got 0 means the exec
    // succeeded); this needs the parent's write end closed just before. No read happens without a
    // child.
    got = pid > 0 ? ::read(exec_error[0], &error, sizeof error) : 0;
  } while (got < 0 && errno == EINTR);
  ::close(exec_error[0]);
  if (pid <= 0 || got > 0) {
    // The child has written its errno and is about to exit, so this blocking wait is short.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, out[0], err[0]));
}

std::unique_ptr<ChildProcess> ChildProcess::Fork(const std::function<int(int out)>& body) {
  int fds[2];
  // The child closes the read end and exits with body's result; the write end reaches it only
  // across the fork.
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const pid_t pid = ForkBoundToThisProcess([&] {
    ::close(fds[0]);
    ::_exit(body(fds[1]));
  });
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return nullptr;
  }
  // No standard error pipe: err_ is -1, which ReadToEnd treats as already closed.
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, fds[0], -1));
}

ChildProcess::~ChildProcess() {
  // A child never reaped is killed and waited for, so it neither keeps running nor stays a zombie.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool ChildProcess::ReadLine(std::string* line, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Buffered lines are served before the pipe is touched; the newline itself is dropped.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    int left = MillisecondsUntil(deadline);
    if (left <= 0) return false;
    struct pollfd p{out_, POLLIN, 0};
    // A poll time-out or error gives false; a partial line stays in buffer_ for the next call.
    if (::poll(&p, 1, left) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    // End of output (0) gives false too, and a last line without a newline stays in buffer_, where
    // ReadToEnd still collects it.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool ChildProcess::WaitForLine(const std::string& expected, int timeout_ms, std::vector<std::string>* skipped) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string line;
  for (;;) {
    int left = MillisecondsUntil(deadline);
    // Each ReadLine gets only what remains of this call's deadline, so a stream of unwanted lines
    // cannot stretch the wait past timeout_ms.
    if (left <= 0 || !ReadLine(&line, left)) return false;
    if (line == expected) return true;
    if (skipped) skipped->push_back(line);
  }
}

bool ChildProcess::ReadToEnd(std::string* out, std::string* err, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Output ReadLine already buffered comes first; swap then clear discards whatever *out held and
  // empties buffer_.
  out->swap(buffer_);
  buffer_.clear();
  // Both pipes at once, so that a child filling one of them never stalls on it.
  struct Stream {
    int fd;
    std::string* text;
  } streams[2] = {{out_, out}, {err_, err}};
  std::string ignored;
  // Without err, captured standard error is still drained, into a throwaway string.
  if (!err) streams[1].text = &ignored;
  for (;;) {
    struct pollfd polls[2];
    int count = 0;
    Stream* open[2];
    // Only open streams are polled; open[] maps each pollfd back to its stream.
    for (Stream& s : streams) {
      if (s.fd < 0) continue;
      polls[count] = {s.fd, POLLIN, 0};
      open[count++] = &s;
    }
    // Done once every stream has reached end of output or never existed.
    if (count == 0) return true;
    int left = MillisecondsUntil(deadline);
    if (left <= 0 || ::poll(polls, count, left) <= 0) return false;
    for (int i = 0; i < count; ++i) {
      // Any event, POLLHUP included, leads to a read; end of output or a read error closes that
      // stream and marks it -1.
      if (polls[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = ::read(open[i]->fd, chunk, sizeof chunk);
      if (n > 0) {
        open[i]->text->append(chunk, static_cast<size_t>(n));
      } else {
        ::close(open[i]->fd);
        open[i]->fd = -1;
      }
    }
    // Closed descriptors are written back as -1 so the destructor does not close them again.
    out_ = streams[0].fd;
    err_ = streams[1].fd;
  }
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs; any result other than pid_ counts as still running.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  reaped_ = true;
  status_ = status;
  exit_code_ = ExitCodeOf(status);
  return false;
}

void ChildProcess::Kill(int sig) {
  // A reaped child's id may already belong to another process, so no signal goes out.
  if (!reaped_) ::kill(pid_, sig);
}

int ChildProcess::Wait(int timeout_ms) {
  if (reaped_) return exit_code_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    // Polls every 2 ms instead of blocking so the deadline can be checked; on time-out the child
    // is killed and reaped, exit_code_ becomes -1 and status_ keeps its earlier value.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      return exit_code_ = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reaped_ = true;
  status_ = status;
  return exit_code_ = ExitCodeOf(status);
}

// Pointers into argv's own strings; execv returns only on failure, and the child then exits with
// 127.
void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  ::execv(pointers[0], pointers.data());
  ::_exit(127);
}

void WriteLine(int fd, const std::string& text) {
  // Text and newline are joined so the line goes out in one write call; a short or failed write is
  // not retried.
  std::string line = text + "\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
}

// Supplementary groups and the group are dropped while still root, since after setuid the process
// may no longer change them; && stops at the first failing step.
bool DropToAccount(uid_t uid) { return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0; }

}  // namespace testing_support
