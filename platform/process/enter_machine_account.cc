#include "platform/process/enter_machine_account.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "platform/core/one_line_text.h"
#include "platform/core/pipe.h"
#include "platform/core/process_env.h"
#include "platform/core/unique_fd.h"
#include "platform/process/login_environment.h"
#include "platform/process/login_process_state.h"
#include "platform/process/own_session_keyring.h"
#include "platform/process/run_relay.h"

extern char** environ;

namespace platform {
namespace fs = std::filesystem;
namespace {

// Set where root's output is a terminal: the account's run then writes its output line by line, as
// it would to the terminal itself.
constexpr const char* kRelayedToTerminalEnv = "TESSARO_RELAYED_TO_TERMINAL";

// The line names places whose names the other account chose.
[[noreturn]] void Refuse(std::string_view program, const std::string& line) {
  const std::string shown = OneLineText(line);
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), shown.c_str());
  std::fflush(stderr);
  std::_Exit(kMachineAccountRefused);
}

// `err` is taken where the call failed, before anything else could change errno.
[[noreturn]] void RefuseFor(std::string_view program, const char* what, int err) {
  Refuse(program, std::string(what) + ": " + std::strerror(err));
}

// Who to run as instead: the machine root's owner, where that is another account.
std::string AccountToRunAs(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || st.st_uid == 0) return "the one account that may change it";
  return "its owner, " + DescribeAccount(st.st_uid);
}

[[noreturn]] void RefuseUndecided(std::string_view program, const std::string& why, const fs::path& root) {
  Refuse(program, why + ", so whose machine " + root.string() + " is cannot be told; run " + std::string(program) +
                      " as " + AccountToRunAs(root) + ", not as root");
}

// Where root stood: the account starts there only where it reaches that folder by itself.
struct WorkingFolder {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

std::optional<WorkingFolder> WhereRootStands() {
  struct stat st {};
  std::error_code ec;
  const fs::path path = fs::current_path(ec);
  if (ec || ::stat(".", &st) != 0) return std::nullopt;
  return WorkingFolder{path.string(), st.st_dev, st.st_ino};
}

// As the account: root's working folder, opened again by its path, where that is the same folder;
// else the machine root, or the nearest folder above it that is there.
void EnterWorkingFolder(const std::optional<WorkingFolder>& roots, const fs::path& root) {
  if (roots) {
    const UniqueFd here(::open(roots->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (here.valid() && ::fstat(here.get(), &st) == 0 && st.st_dev == roots->device && st.st_ino == roots->inode &&
        ::fchdir(here.get()) == 0) {
      return;
    }
  }
  for (fs::path at = root; ::chdir(at.c_str()) != 0 && at != at.root_path(); at = at.parent_path()) {
  }
}

// Moves `fd` above the standard three and the program's place, so that placing one never closes
// another still to be placed.
int Lift(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// Which of the standard three root's caller left closed. /dev/null takes each one's place before
// this process makes a descriptor of its own, so that none of its own is ever taken for one.
struct ClosedStandard {
  bool output = false;
  bool error = false;
};

ClosedStandard OpenNullWhereClosed() {
  bool closed[3] = {};
  for (int fd = 0; fd < 3; ++fd) {
    closed[fd] = ::fcntl(fd, F_GETFD) < 0 && errno == EBADF;
    // The lowest free number: the ones below are open by now.
    if (closed[fd] && ::open("/dev/null", O_RDWR) != fd) std::_Exit(kMachineAccountRefused);
  }
  return {closed[STDOUT_FILENO], closed[STDERR_FILENO]};
}

// What the run writes to root's output `fd`: a pipe that root relays; one that nobody reads where
// that output's reader has gone; /dev/null where root's caller left it closed (`not_open`). 0, or
// the error of the call that failed.
int OutputPipe(int fd, bool not_open, Pipe* pipe) {
  if (not_open) {
    pipe->write = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    return pipe->write.valid() ? 0 : errno;
  }
  if (!MakePipe(pipe)) return errno;
  if (OutputClosed(fd)) pipe->read = UniqueFd();
  return 0;
}

struct Run {
  std::string_view program;
  Account account;
  std::string account_name;  // as lines name it
  MachineDecision decision;
  const CommandLine* command_line = nullptr;
  UniqueFd executable;
  Pipe out;
  Pipe err;
  pid_t parent = 0;
  int32_t roots_keyring = 0;  // root's part's session keyring
  sigset_t mask{};
  std::optional<WorkingFolder> working_folder;
  bool to_terminal = false;
  bool children_left_to_nobody = false;  // root's caller ignored SIGCHLD
};

[[noreturn]] void RefuseToBecome(const Run& run, const std::string& why) {
  Refuse(run.program, "cannot become " + run.account_name + ": " + why + "; run " + std::string(run.program) + " as " +
                          run.account_name + ", not as root");
}

[[noreturn]] void RefuseToSetOut(const Run& run, int err) {
  RefuseFor(run.program, "cannot set out the run's descriptors", err);
}

// As the account, with the certificates that root left to it counted: whose machine it finds where.
void DecideAgain(const Run& run) {
  const MachineDecision& roots = run.decision;
  Result<MachineDecision> again = DecideMachineAccount(roots.root);
  if (!again.ok()) RefuseUndecided(run.program, again.context(), roots.root);
  if (again->root != roots.root) {
    RefuseUndecided(run.program,
                    roots.root.string() + " leads root there but " + run.account_name + " to " + again->root.string(),
                    roots.root);
  }
  if (again->account != run.account.uid) {
    RefuseUndecided(run.program,
                    roots.root.string() + " is the machine of " + run.account_name + " as root finds it, but of " +
                        DescribeAccount(again->account) + " as " + run.account_name + " finds it",
                    roots.root);
  }
}

// In the child: becomes the account and runs the program afresh. Any failure ends the child before
// it touches the machine.
[[noreturn]] void RunAsAccount(const Run& run) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) RefuseToSetOut(run, errno);
  const int placed[4] = {null_fd, run.out.write.get(), run.err.write.get(), run.executable.get()};
  int lifted[4];
  for (int i = 0; i < 4; ++i) {
    lifted[i] = Lift(placed[i]);
    if (lifted[i] < 0) RefuseToSetOut(run, errno);
  }
  constexpr int kExecutableFd = 3;
  for (int i = 0; i < 4; ++i) {
    if (::dup3(lifted[i], i, i == kExecutableFd ? O_CLOEXEC : 0) < 0) RefuseToSetOut(run, errno);
  }
  // Whatever else root held (its terminal above all) stays with root.
  ::close_range(kExecutableFd + 1, ~0U, 0);
  if (::setsid() < 0) RefuseToBecome(run, std::strerror(errno));
  if (Result<> state = TakeLoginProcessState(); !state.ok()) RefuseToBecome(run, state.context());
  const Account& who = run.account;
  if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
      ::setresuid(who.uid, who.uid, who.uid) != 0) {
    RefuseToBecome(run, std::strerror(errno));
  }
  uid_t uids[3];
  gid_t gids[3];
  if (::getresuid(&uids[0], &uids[1], &uids[2]) != 0 || ::getresgid(&gids[0], &gids[1], &gids[2]) != 0 ||
      uids[0] != who.uid || uids[1] != who.uid || uids[2] != who.uid || gids[0] != who.gid || gids[1] != who.gid ||
      gids[2] != who.gid) {
    Refuse(run.program, "did not become " + run.account_name);
  }
  if (Result<> dropped = DropRootsCapabilities(); !dropped.ok()) RefuseToBecome(run, dropped.context());
  // A change of ids clears it: the run ends with root's part.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != run.parent) std::_Exit(kMachineAccountRefused);
  // From here on, a signal that root passes on ends the run at once.
  ::sigprocmask(SIG_SETMASK, &run.mask, nullptr);
  if (Result<> keyring = JoinOwnSessionKeyring(who.uid, run.roots_keyring); !keyring.ok()) {
    RefuseToBecome(run, keyring.context());
  }
  EnterWorkingFolder(run.working_folder, run.decision.root);
  if (!run.decision.whole) DecideAgain(run);

  std::vector<std::string> marks = {std::string(kMachineRootEnv) + "=" + run.decision.root.string()};
  // Root's rights made this process elevated on the machine; the machine's rights stay as they were.
  const char* not_elevated = std::getenv(kNotElevatedEnv);
  if (not_elevated == nullptr || std::string_view(not_elevated) != "1")
    marks.push_back(std::string(kElevatedEnv) + "=1");
  if (run.to_terminal) marks.push_back(std::string(kRelayedToTerminalEnv) + "=1");
  const std::vector<std::string> env = LoginEnvironment(environ, who, marks);
  std::vector<std::string> argv = run.command_line->argv;
  if (run.command_line->root_argument && *run.command_line->root_argument < argv.size()) {
    argv[*run.command_line->root_argument] = run.decision.root.string();
  }
  std::vector<char*> argv_pointers;
  for (std::string& arg : argv) argv_pointers.push_back(arg.data());
  argv_pointers.push_back(nullptr);
  std::vector<char*> env_pointers;
  for (const std::string& entry : env) env_pointers.push_back(const_cast<char*>(entry.c_str()));
  env_pointers.push_back(nullptr);
  // The exec keeps what root's caller ignores, as a direct run has it; root's part alone wanted SIGCHLD.
  if (run.children_left_to_nobody) std::signal(SIGCHLD, SIG_IGN);
  ::syscall(SYS_execveat, kExecutableFd, "", argv_pointers.data(), env_pointers.data(), AT_EMPTY_PATH);
  const int err = errno;
  Refuse(run.program, "cannot run " + std::string(run.program) + " as " + run.account_name + ": " + std::strerror(err));
}

// The account's run, started by root: its output line by line where root's goes to a terminal.
void TakeRelayedOutput() {
  const char* to_terminal = std::getenv(kRelayedToTerminalEnv);
  if (to_terminal == nullptr) return;
  if (std::string_view(to_terminal) == "1") std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::unsetenv(kRelayedToTerminalEnv);
}

}  // namespace

void EnterMachineAccount(std::string_view program, const CommandLine& command_line) {
  if (::geteuid() != 0) {
    TakeRelayedOutput();
    return;
  }
  const ClosedStandard closed = OpenNullWhereClosed();
  const fs::path named = MachineRootDir();
  Result<MachineDecision> decision = DecideMachineAccount(named);
  if (!decision.ok()) {
    std::error_code ec;
    RefuseUndecided(program, decision.context(), fs::absolute(named, ec).lexically_normal());
  }
  const char* named_in_environment = std::getenv(kMachineRootEnv);
  if ((named_in_environment != nullptr && *named_in_environment != '\0') || decision->root != named) {
    ::setenv(kMachineRootEnv, decision->root.c_str(), 1);
  }
  if (decision->account == 0) return;

  Result<Account> account = LookUpAccount(decision->account);
  if (!account.ok()) {
    const std::string uid = "uid " + std::to_string(decision->account);
    Refuse(program, decision->root.string() + " is the machine of " + uid + ", but " + account.context() +
                        ", so root cannot become it; run " + std::string(program) + " as " + uid + ", not as root");
  }
  Run run;
  run.program = program;
  run.account = std::move(*account);
  run.account_name = DescribeAccount(run.account.uid);
  run.decision = std::move(*decision);
  run.command_line = &command_line;
  run.executable = UniqueFd(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
  if (!run.executable.valid()) RefuseFor(program, "cannot open the program's file", errno);
  run.parent = ::getpid();
  run.roots_keyring = SessionKeyringSerial();
  run.working_folder = WhereRootStands();
  run.to_terminal = ::isatty(STDOUT_FILENO) == 1;
  int err = OutputPipe(STDOUT_FILENO, closed.output, &run.out);
  if (err == 0) err = OutputPipe(STDERR_FILENO, closed.error, &run.err);
  if (err != 0) RefuseFor(program, "no pipe", err);
  if (Result<> scheduling = LeaveNoDeadlineToChildren(); !scheduling.ok()) {
    Refuse(program, "cannot start the run as " + run.account_name + ": " + scheduling.context());
  }
  // Root's caller may have left its children to be reaped by nobody: this one's end is wanted.
  struct sigaction reaped {};
  reaped.sa_handler = SIG_DFL;
  struct sigaction callers {};
  ::sigaction(SIGCHLD, &reaped, &callers);
  run.children_left_to_nobody = callers.sa_handler == SIG_IGN;
  const sigset_t taken = RelaySignals();
  ::sigprocmask(SIG_BLOCK, &taken, &run.mask);
  const pid_t child = ::fork();
  if (child < 0) RefuseFor(program, "cannot fork", errno);
  if (child == 0) RunAsAccount(run);
  run.out.write = UniqueFd();
  run.err.write = UniqueFd();
  run.executable = UniqueFd();
  RelayRun(program, child, std::move(run.out.read), std::move(run.err.read), run.account_name);
}

}  // namespace platform
