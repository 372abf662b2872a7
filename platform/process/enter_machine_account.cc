#include "platform/process/enter_machine_account.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/machine_account.h"
#include "platform/core/machine_root.h"
#include "platform/core/pipe.h"
#include "platform/core/process_env.h"
#include "platform/core/unique_fd.h"
#include "platform/core/write_all.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The line names places whose names the other account chose: a control character in one would end
// the line early or speak to root's terminal, so each is written as \xNN.
std::string Printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return shown;
}

[[noreturn]] void Refuse(std::string_view program, const std::string& line) {
  const std::string shown = Printable(line);
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), shown.c_str());
  std::fflush(stderr);
  std::_Exit(kMachineAccountRefused);
}

// Who to run as instead: the machine root's owner, where that is another account.
std::string AccountToRunAs(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || st.st_uid == 0) return "the one account that may change it";
  std::string account = "its owner, uid " + std::to_string(st.st_uid);
  if (const passwd* entry = ::getpwuid(st.st_uid)) account += " (" + std::string(entry->pw_name) + ")";
  return account;
}

void SetOrUnset(const char* name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
}

// In the child: the account's ids, its session, its descriptors and its environment. Any failure
// ends the child before it touches the machine.
void BecomeAccount(std::string_view program, const Account& account, const fs::path& root, const Pipe& out,
                   const Pipe& err, pid_t parent) {
  const bool line_by_line = ::isatty(STDOUT_FILENO) == 1;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out.write.get(), STDOUT_FILENO) < 0 ||
      ::dup2(err.write.get(), STDERR_FILENO) < 0) {
    std::_Exit(kMachineAccountRefused);
  }
  // Whatever else root held (its terminal above all) stays with root.
  ::close_range(3, ~0U, 0);
  if (::setsid() < 0 || ::setgroups(account.groups.size(), account.groups.data()) != 0 ||
      ::setresgid(account.gid, account.gid, account.gid) != 0 ||
      ::setresuid(account.uid, account.uid, account.uid) != 0) {
    Refuse(program, "cannot become " + DescribeAccount(account) + ": " + std::strerror(errno));
  }
  // A change of ids clears both: the child ends with its parent, and the account's own processes
  // may look at it as at any process of theirs.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) std::_Exit(kMachineAccountRefused);
  ::prctl(PR_SET_DUMPABLE, 1);
  SetOrUnset("HOME", account.home);
  SetOrUnset("USER", account.name);
  SetOrUnset("LOGNAME", account.name);
  SetOrUnset("SHELL", account.shell);
  // The account's HOME would name another default root.
  ::setenv(kMachineRootEnv, root.c_str(), 1);
  // Root's rights made this process elevated on the machine; the machine's rights stay as they were.
  const char* not_elevated = std::getenv(kNotElevatedEnv);
  if (not_elevated == nullptr || std::string_view(not_elevated) != "1") ::setenv(kElevatedEnv, "1", 1);
  if (line_by_line) std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

// One stream of the child's output and where it goes. What the destination no longer takes is
// still read, so that the child never blocks on a full pipe.
struct Relay {
  UniqueFd from;
  int to;
  bool taken = true;

  // Moves what is there; false once the child's side has closed.
  bool Move() {
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(from.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return true;
      if (got <= 0) return false;
      taken = taken && WriteAll(to, std::string_view(buffer, static_cast<size_t>(got)));
    }
  }
};

[[noreturn]] void EndAs(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    std::signal(signal, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::kill(::getpid(), signal);
    std::_Exit(128 + signal);
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// In the parent: root relays and passes signals on until the child ends, then ends as it did.
[[noreturn]] void RelayUntilTheChildEnds(pid_t child, Pipe out, Pipe err, const sigset_t& passed) {
  out.write = UniqueFd();
  err.write = UniqueFd();
  std::signal(SIGPIPE, SIG_IGN);
  Relay relays[2] = {{std::move(out.read), STDOUT_FILENO}, {std::move(err.read), STDERR_FILENO}};
  for (Relay& relay : relays) ::fcntl(relay.from.get(), F_SETFL, O_NONBLOCK);
  const UniqueFd signals(::signalfd(-1, &passed, SFD_CLOEXEC | SFD_NONBLOCK));
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  for (bool running = true; running;) {
    pollfd fds[4] = {{relays[0].from.valid() ? relays[0].from.get() : -1, POLLIN, 0},
                     {relays[1].from.valid() ? relays[1].from.get() : -1, POLLIN, 0},
                     {signals.get(), POLLIN, 0},
                     {ended.get(), POLLIN, 0}};
    if (::poll(fds, 4, ended.valid() ? -1 : 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents != 0 && !relays[i].Move()) relays[i].from = UniqueFd();
    }
    signalfd_siginfo passed_on{};
    while (signals.valid() &&
           ::read(signals.get(), &passed_on, sizeof passed_on) == static_cast<ssize_t>(sizeof passed_on)) {
      ::kill(child, static_cast<int>(passed_on.ssi_signo));
    }
    if (ended.valid()) {
      running = fds[3].revents == 0;
    } else {
      siginfo_t info{};
      running = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
  }
  // What the child wrote before its end is in the pipes; programs it left running may keep them
  // open, so only what is there now is taken.
  for (Relay& relay : relays) {
    if (relay.from.valid()) relay.Move();
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EndAs(status);
}

}  // namespace

void EnterMachineAccount(std::string_view program) {
  if (::geteuid() != 0) return;
  const fs::path root = fs::absolute(MachineRootDir()).lexically_normal();
  Result<Account> account = MachineAccountOf(root);
  if (!account.ok()) {
    Refuse(program, account.context() + ", so whose machine " + root.string() + " is cannot be told; run " +
                        std::string(program) + " as " + AccountToRunAs(root) + ", not as root");
  }
  if (account->uid == 0) return;

  Pipe out;
  Pipe err;
  if (!MakePipe(&out) || !MakePipe(&err)) Refuse(program, std::string("no pipe: ") + std::strerror(errno));
  sigset_t passed;
  sigemptyset(&passed);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&passed, signal);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &passed, &before);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) Refuse(program, std::string("cannot fork: ") + std::strerror(errno));
  if (child > 0) RelayUntilTheChildEnds(child, std::move(out), std::move(err), passed);
  BecomeAccount(program, *account, root, out, err, parent);
  // Closed already, with everything else root held.
  for (Pipe* pipe : {&out, &err}) {
    pipe->read.release();
    pipe->write.release();
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace platform
