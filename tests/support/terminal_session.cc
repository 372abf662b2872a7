/*
 * Starts a program on a fresh pseudo-terminal as the leader of a session of its own, keeping both
 * the controller end and a descriptor of the terminal itself. Start opens and unlocks the pair,
 * forks, and in the child makes the terminal its controlling one before wiring the standard
 * descriptors. Both kept ends are then made non-blocking, so the two readers return at once with
 * whatever has queued.
 */
#include "tests/support/terminal_session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace testing_support {
namespace {

std::string ReadWhatIsThere(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried; end of file, an error such as EAGAIN on these non-blocking
    // descriptors, or nothing left ends it with what was gathered.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

std::unique_ptr<TerminalSession> TerminalSession::Start(const std::vector<std::string>& argv, bool stdio_elsewhere) {
  platform::UniqueFd controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128];
  if (!controller.valid() || ::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0 ||
      ::ptsname_r(controller.get(), name, sizeof name) != 0) {
    return nullptr;
  }
  platform::UniqueFd terminal(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  platform::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  struct stat st {};
  // The terminal's device number is taken here, before the fork, for device().
  if (!terminal.valid() || !null_fd.valid() || ::fstat(terminal.get(), &st) != 0) return nullptr;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Only async-signal-safe calls between the fork and the exec.
  std::unique_ptr<ChildProcess> process = ChildProcess::Fork([&](int) {
    const int in = stdio_elsewhere ? null_fd.get() : terminal.get();
    const int out = stdio_elsewhere ? STDERR_FILENO : terminal.get();
    // setsid comes first: TIOCSCTTY needs a session leader that has no controlling terminal yet.
    if (::setsid() < 0 || ::ioctl(terminal.get(), TIOCSCTTY, 0) != 0 || ::dup2(in, STDIN_FILENO) < 0 ||
        ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) {
      // A failure here ends the child with 127, as a failed exec does.
      return 127;
    }
    // A terminal's foreground job hears these, however the test itself was started (a shell's
    // background job ignores SIGINT and SIGQUIT).
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) ::signal(signal, SIG_DFL);
    ::execve(args[0], args.data(), environ);
    return 127;
  });
  if (!process) return nullptr;
  ::fcntl(controller.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(terminal.get(), F_SETFL, O_NONBLOCK);
  return std::unique_ptr<TerminalSession>(
      new TerminalSession(std::move(process), std::move(controller), std::move(terminal), st.st_rdev));
}

TerminalSession::TerminalSession(std::unique_ptr<ChildProcess> process, platform::UniqueFd controller,
                                 platform::UniqueFd terminal, dev_t device)
    : process_(std::move(process)),
      controller_(std::move(controller)),
      terminal_(std::move(terminal)),
      device_(device) {}

std::string TerminalSession::TypedInput() { return ReadWhatIsThere(terminal_.get()); }

std::string TerminalSession::Output() { return ReadWhatIsThere(controller_.get()); }

}  // namespace testing_support
