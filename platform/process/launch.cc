#include "platform/process/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/machine_account.h"
#include "platform/core/pipe.h"
#include "platform/core/unique_fd.h"
#include "platform/process/login_environment.h"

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

// The child's calls, made to the kernel itself: a child of a process with threads may run only
// what takes no lock, and the C library's wrappers (and a sanitizer's in front of them) may.
long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  return ::syscall(number, a, b, c, d, e);
}

[[noreturn]] void ReportAndEnd(int report, int err) {
  Call(SYS_write, report, reinterpret_cast<long>(&err), sizeof err);
  Call(SYS_exit_group, 127);
  __builtin_unreachable();
}

// The kernel's own shape of a signal's disposition, which the C library's differs from.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

// In the child after fork: system calls only. Puts the descriptors in their places, closes the rest,
// enters the launch's folder and runs the program. Never returns.
[[noreturn]] void RunInChild(const Launch& launch, const Pointers& pointers, int report) {
  const int from[kPlacedFds] = {launch.stdio[0], launch.stdio[1], launch.stdio[2], report, launch.program_fd};
  // Moved above the places first, so that no placing overwrites one still to be placed.
  int moved[kPlacedFds];
  for (int i = 0; i < kPlacedFds; ++i) {
    moved[i] = from[i] < 0 ? -1 : static_cast<int>(Call(SYS_fcntl, from[i], F_DUPFD_CLOEXEC, kPlacedFds));
    if (from[i] >= 0 && moved[i] < 0) ReportAndEnd(report, errno);
  }
  for (int i = 0; i < kPlacedFds; ++i) {
    if (moved[i] >= 0) {
      Call(SYS_dup3, moved[i], i, 0);
    } else if (i >= kReportFd) {
      Call(SYS_close, i);
    }
  }
  Call(SYS_fcntl, kReportFd, F_SETFD, FD_CLOEXEC);
  Call(SYS_fcntl, kProgramFd, F_SETFD, FD_CLOEXEC);
  Call(SYS_close_range, kPlacedFds, ~0U, 0);

  // The parent's handlers go before the mask opens, so that no signal pending meanwhile runs one.
  const KernelSigaction standard{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal < NSIG; ++signal) {
    Call(SYS_rt_sigaction, signal, reinterpret_cast<long>(&standard), 0, sizeof standard.mask);
  }
  const uint64_t none = 0;
  Call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);

  if (launch.new_session) Call(SYS_setsid);
  if (!launch.working_folder.empty() && Call(SYS_chdir, reinterpret_cast<long>(launch.working_folder.c_str())) != 0) {
    ReportAndEnd(kReportFd, errno);
  }
  const long argv = reinterpret_cast<long>(pointers.argv.data());
  const long envp = reinterpret_cast<long>(pointers.envp.data());
  if (launch.program_fd < 0) {
    Call(SYS_execve, reinterpret_cast<long>(launch.path.c_str()), argv, envp);
    ReportAndEnd(kReportFd, errno);
  }
  Call(SYS_execveat, kProgramFd, reinterpret_cast<long>(""), argv, envp, AT_EMPTY_PATH);
  // A script run from its own descriptor is given to its interpreter as /dev/fd/4, which the
  // interpreter cannot open once the descriptor closes on exec: the script keeps it open.
  if (errno == ENOENT) {
    Call(SYS_fcntl, kProgramFd, F_SETFD, 0);
    Call(SYS_execveat, kProgramFd, reinterpret_cast<long>(""), argv, envp, AT_EMPTY_PATH);
  }
  ReportAndEnd(kReportFd, errno);
}

// Forks with every signal blocked, so that no handler of this process runs in the child before the
// child has set the handlers back (RunInChild opens the mask after). The parent's mask is as it was.
pid_t ForkBlocked() {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = ::_Fork();
  if (child != 0) {
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = err;
  }
  return child;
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
  if (::geteuid() != 0) return {};
  RETURN_IF_FAILED(CheckRootsOwnMachine());
  // A program that looks for another by name (an interpreter named "nice sh") finds only the system's.
  SetVariable(&launch->env, "PATH", kSystemSearchPath);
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
  // No fork handlers: they lock and allocate, and the child only makes system calls until it runs
  // its program.
  const pid_t child = ForkBlocked();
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
  const pid_t child = ForkBlocked();
  if (child < 0) return NotRun(launch, errno);
  if (child == 0) {
    // The program runs in a grandchild whose parent ends at once.
    const long grandchild = Call(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (grandchild < 0) ReportAndEnd(report.write.get(), errno);
    if (grandchild > 0) Call(SYS_exit_group, 0);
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
