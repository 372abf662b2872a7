#include "platform/process/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/pipe.h"
#include "platform/core/unique_fd.h"

namespace platform {
namespace {

// Where the child's descriptors go besides its standard three.
constexpr int kReportFd = 3;
constexpr int kProgramFd = 4;
constexpr int kPlacedFds = 5;

struct Pointers {
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Pointers PointersOf(const Launch& launch) {
  Pointers pointers;
  for (const std::string& arg : launch.argv) pointers.argv.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& var : launch.env) pointers.envp.push_back(const_cast<char*>(var.c_str()));
  pointers.argv.push_back(nullptr);
  pointers.envp.push_back(nullptr);
  return pointers;
}

[[noreturn]] void ReportAndEnd(int report, int err) {
  const ssize_t ignored = ::write(report, &err, sizeof err);
  static_cast<void>(ignored);
  ::_exit(127);
}

// In the child after fork: system calls only. Puts the descriptors in their places, closes the rest,
// takes the launch's ids and folder and runs the program. Never returns.
[[noreturn]] void RunInChild(const Launch& launch, const Pointers& pointers, int report) {
  const int from[kPlacedFds] = {launch.stdio[0], launch.stdio[1], launch.stdio[2], report, launch.program_fd};
  // Moved above the places first, so that no placing overwrites one still to be placed.
  int moved[kPlacedFds];
  for (int i = 0; i < kPlacedFds; ++i) {
    moved[i] = from[i] < 0 ? -1 : ::fcntl(from[i], F_DUPFD_CLOEXEC, kPlacedFds);
    if (from[i] >= 0 && moved[i] < 0) ReportAndEnd(report, errno);
  }
  for (int i = 0; i < kPlacedFds; ++i) {
    if (moved[i] >= 0) {
      ::dup2(moved[i], i);
    } else if (i >= kReportFd) {
      ::close(i);
    }
  }
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kProgramFd, F_SETFD, FD_CLOEXEC);
  ::close_range(kPlacedFds, ~0U, 0);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);  // SIGPIPE above all

  if (launch.new_session) ::setsid();
  if (const std::optional<Account>& account = launch.account) {
    // The kernel's calls themselves: the C library's would take locks that another thread of the
    // parent may have held at the fork.
    if (::syscall(SYS_setgroups, account->groups.size(), account->groups.data()) != 0 ||
        ::syscall(SYS_setresgid, account->gid, account->gid, account->gid) != 0 ||
        ::syscall(SYS_setresuid, account->uid, account->uid, account->uid) != 0) {
      ReportAndEnd(kReportFd, errno);
    }
  }
  if (!launch.working_folder.empty() && ::chdir(launch.working_folder.c_str()) != 0) ReportAndEnd(kReportFd, errno);
  if (launch.program_fd < 0) {
    ::execve(launch.path.c_str(), pointers.argv.data(), pointers.envp.data());
    ReportAndEnd(kReportFd, errno);
  }
  ::fexecve(kProgramFd, pointers.argv.data(), pointers.envp.data());
  // A script run from its own descriptor is given to its interpreter as /dev/fd/4, which the
  // interpreter cannot open once the descriptor closes on exec: the script keeps it open.
  if (errno == ENOENT) {
    ::fcntl(kProgramFd, F_SETFD, 0);
    ::fexecve(kProgramFd, pointers.argv.data(), pointers.envp.data());
  }
  ReportAndEnd(kReportFd, errno);
}

// The reason the child sent before its end, or 0 once the program runs (the pipe closed on exec).
int ReadReport(int report) {
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report, &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

Result<> NotRun(const Launch& launch, int err) {
  const std::string what = launch.argv.empty() ? launch.path : launch.argv.front();
  return Result<>::Failure(err == ENOEXEC ? kErrorBadExeFormat : WinErrorFromErrno(err),
                           "cannot run " + what + ": " + std::strerror(err));
}

}  // namespace

Result<> RunCheckedFile(Launch* launch, const TrustedCodeFile& program, std::optional<Interpreter>* interpreter) {
  launch->program_fd = program.fd.get();
  const bool keeps_roots_rights = ::geteuid() == 0 && (!launch->account || launch->account->uid == 0);
  if (!keeps_roots_rights) return {};
  ASSIGN_OR_RETURN(*interpreter, CheckedInterpreter(program));
  if (!*interpreter) return {};
  // As the kernel would: the interpreter, its argument, the script, then the script's arguments.
  const Interpreter& checked = **interpreter;
  std::vector<std::string> argv{checked.named};
  if (!checked.argument.empty()) argv.push_back(checked.argument);
  argv.push_back(program.path.string());
  if (!launch->argv.empty()) argv.insert(argv.end(), std::next(launch->argv.begin()), launch->argv.end());
  launch->argv = std::move(argv);
  launch->program_fd = checked.file.fd.get();
  return {};
}

Result<pid_t> StartChild(const Launch& launch) {
  const Pointers pointers = PointersOf(launch);
  Pipe report;
  if (!MakePipe(&report)) return NotRun(launch, errno);
  const pid_t child = ::fork();
  if (child < 0) return NotRun(launch, errno);
  if (child == 0) RunInChild(launch, pointers, report.write.get());
  report.write = UniqueFd();
  if (const int err = ReadReport(report.read.get())) {
    WaitForChildEnd(child);
    return NotRun(launch, err);
  }
  return child;
}

Result<> StartOrphan(const Launch& launch) {
  const Pointers pointers = PointersOf(launch);
  Pipe report;
  if (!MakePipe(&report)) return NotRun(launch, errno);
  const pid_t child = ::fork();
  if (child < 0) return NotRun(launch, errno);
  if (child == 0) {
    // The program runs in a grandchild whose parent ends at once.
    const pid_t grandchild = ::fork();
    if (grandchild < 0) ReportAndEnd(report.write.get(), errno);
    if (grandchild > 0) ::_exit(0);
    RunInChild(launch, pointers, report.write.get());
  }
  report.write = UniqueFd();
  WaitForChildEnd(child);
  if (const int err = ReadReport(report.read.get())) return NotRun(launch, err);
  return {};
}

int WaitForChildEnd(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace platform
