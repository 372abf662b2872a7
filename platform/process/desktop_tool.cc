#include "platform/process/desktop_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "platform/core/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

// The descriptors of the tool's process: its standard three, the report pipe and the tool itself.
constexpr int kReportFd = 3;
constexpr int kToolFd = 4;

// Who the tool runs as, and its argv and environment: all made before the fork, since the child
// may only make system calls until it runs the program.
struct Launch {
  std::vector<std::string> strings;  // argv, then the environment
  std::vector<char*> argv;
  std::vector<char*> envp;
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

void SetVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  for (std::string& entry : env) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      entry = prefix + value;
      return;
    }
  }
  env.push_back(prefix + value);
}

Launch Prepare(const TrustedCodeFile& tool, const std::vector<std::string>& arguments) {
  Launch launch;
  std::vector<std::string> argv{tool.path.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);

  struct stat root {};
  if (::geteuid() == 0 && ::stat(MachineRootDir().c_str(), &root) == 0 && root.st_uid != 0) {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* user = nullptr;
    if (::getpwuid_r(root.st_uid, &entry, buffer.data(), buffer.size(), &user) == 0 && user != nullptr) {
      launch.switch_user = true;
      launch.uid = user->pw_uid;
      launch.gid = user->pw_gid;
      int count = 64;
      launch.groups.resize(static_cast<size_t>(count));
      if (::getgrouplist(user->pw_name, user->pw_gid, launch.groups.data(), &count) < 0) {
        launch.groups.resize(static_cast<size_t>(count));
        ::getgrouplist(user->pw_name, user->pw_gid, launch.groups.data(), &count);
      }
      launch.groups.resize(static_cast<size_t>(std::max(count, 0)));
      SetVariable(env, "HOME", user->pw_dir);
      SetVariable(env, "USER", user->pw_name);
      SetVariable(env, "LOGNAME", user->pw_name);
    } else {
      // Nobody to run it as: not as root on that user's desktop either.
      launch.switch_user = true;
      launch.uid = root.st_uid;
      launch.gid = root.st_gid;
    }
  }
  launch.strings = std::move(argv);
  const size_t arg_count = launch.strings.size();
  launch.strings.insert(launch.strings.end(), env.begin(), env.end());
  for (size_t i = 0; i < launch.strings.size(); ++i) {
    (i < arg_count ? launch.argv : launch.envp).push_back(launch.strings[i].data());
  }
  launch.argv.push_back(nullptr);
  launch.envp.push_back(nullptr);
  return launch;
}

// What the tool's process is given: its input and output, and the pipe that tells the parent why
// the program did not run (close-on-exec, so it closes once the program runs).
struct ChildFds {
  int tool;
  int input;
  int output;
  int null;
  int report;
};

// In the child after fork: only system calls from here on. Puts the descriptors in their places,
// closes the rest, takes the user's ids and runs the tool from its descriptor. Never returns.
[[noreturn]] void RunInChild(const Launch& launch, const ChildFds& fds) {
  // Moved above the numbers they go to first, so that no placing overwrites one still to be placed.
  const int from[] = {fds.input, fds.output, fds.null, fds.report, fds.tool};
  int moved[5];
  for (int i = 0; i < 5; ++i) {
    moved[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, kToolFd + 1);
    if (moved[i] < 0) {
      const int err = errno;
      const ssize_t ignored = ::write(fds.report, &err, sizeof err);
      static_cast<void>(ignored);
      ::_exit(127);
    }
  }
  for (int i = 0; i < 5; ++i) ::dup2(moved[i], i);  // 0 input, 1 output, 2 null, 3 report, 4 tool
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kToolFd, F_SETFD, FD_CLOEXEC);
  ::close_range(kToolFd + 1, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &standard, nullptr);  // ignored by the installer, not by its tools
  int err = 0;
  if (launch.switch_user) {
    if (::setgroups(launch.groups.size(), launch.groups.data()) != 0 || ::setgid(launch.gid) != 0 ||
        ::setuid(launch.uid) != 0) {
      err = errno == 0 ? EPERM : errno;
    }
  }
  if (err == 0) {
    ::fexecve(kToolFd, launch.argv.data(), launch.envp.data());
    // A script's interpreter is given the script as /dev/fd/4, which it cannot open once the
    // descriptor closes on exec: the script keeps it open.
    if (errno == ENOENT) {
      ::fcntl(kToolFd, F_SETFD, 0);
      ::fexecve(kToolFd, launch.argv.data(), launch.envp.data());
    }
    err = errno;
  }
  const ssize_t ignored = ::write(kReportFd, &err, sizeof err);
  static_cast<void>(ignored);
  ::_exit(127);
}

// The reason the child sent before its end, or 0 once the program runs (the pipe closed on exec).
int ReadLaunchReport(int report) {
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report, &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

Result<> NotStarted(const TrustedCodeFile& tool, int err) {
  return Result<>::Failure(kErrorFileNotFound, "cannot run " + tool.path.string() + ": " + std::strerror(err));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

bool MakePipe(Pipe* pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe->read = UniqueFd(fds[0]);
  pipe->write = UniqueFd(fds[1]);
  return true;
}

int WaitForEnd(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Takes what the tool printed so far, up to the limit; the rest is read and dropped, so a tool that
// prints on never blocks. Closes the pipe once the tool has closed its end.
void TakeOutput(UniqueFd* pipe, std::string* output) {
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe->get(), buffer, sizeof buffer)) > 0) {
    const size_t room = kDesktopToolOutputLimit - std::min(output->size(), kDesktopToolOutputLimit);
    output->append(buffer, std::min(static_cast<size_t>(got), room));
  }
  if (got == 0 || (errno != EAGAIN && errno != EINTR)) *pipe = UniqueFd();
}

std::function<void()>& CheckedHook() {
  static NoDestructor<std::function<void()>> hook;
  return *hook;
}

}  // namespace

void SetDesktopToolCheckedHookForTesting(std::function<void()> hook) { CheckedHook() = std::move(hook); }

bool DesktopSessionPresent() {
  bool named = false;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    named = named || (value != nullptr && *value != '\0');
  }
  return named && SettingBool("desktop_tools", true);
}

std::optional<TrustedCodeFile> FindDesktopTool(const char* setting, const char* default_path) {
  Result<TrustedCodeFile> tool = OpenTrustedHostCodeFile(SettingString(setting, default_path));
  if (!tool.ok()) return std::nullopt;
  if (CheckedHook()) CheckedHook()();
  return std::move(*tool);
}

Result<> StartDesktopTool(const TrustedCodeFile& tool, const std::vector<std::string>& arguments) {
  const Launch launch = Prepare(tool, arguments);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Pipe report;
  if (!null_fd.valid() || !MakePipe(&report)) return NotStarted(tool, errno);
  const pid_t child = ::fork();
  if (child < 0) return NotStarted(tool, errno);
  if (child == 0) {
    // The tool runs in a grandchild that nobody waits for: its parent ends at once, so the tool
    // belongs to the system's reaper and never stays behind as a zombie of this process.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int err = errno;
        const ssize_t ignored = ::write(report.write.get(), &err, sizeof err);
        static_cast<void>(ignored);
      }
      ::_exit(0);
    }
    ::setsid();
    RunInChild(launch, {tool.fd.get(), null_fd.get(), null_fd.get(), null_fd.get(), report.write.get()});
  }
  report.write = UniqueFd();
  WaitForEnd(child);
  if (const int err = ReadLaunchReport(report.read.get())) return NotStarted(tool, err);
  return {};
}

Result<DesktopToolEnd> RunDesktopTool(const TrustedCodeFile& tool, const DesktopToolRun& run) {
  const Launch launch = Prepare(tool, run.arguments);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Pipe report;
  Pipe feed;
  Pipe output;
  if (!null_fd.valid() || !MakePipe(&report) || !MakePipe(&feed) || (run.keep_output && !MakePipe(&output))) {
    return NotStarted(tool, errno);
  }
  const int output_fd = run.keep_output ? output.write.get() : null_fd.get();
  const pid_t child = ::fork();
  if (child < 0) return NotStarted(tool, errno);
  if (child == 0) RunInChild(launch, {tool.fd.get(), feed.read.get(), output_fd, null_fd.get(), report.write.get()});
  report.write = UniqueFd();
  feed.read = UniqueFd();
  output.write = UniqueFd();
  if (const int err = ReadLaunchReport(report.read.get())) {
    WaitForEnd(child);
    return NotStarted(tool, err);
  }

  const auto start = std::chrono::steady_clock::now();
  // Input and output go without blocking, so a tool that neither reads nor ends cannot hold this
  // thread past the limit.
  ::fcntl(feed.write.get(), F_SETFL, O_NONBLOCK);
  if (run.keep_output) ::fcntl(output.read.get(), F_SETFL, O_NONBLOCK);
  if (run.input.empty()) feed.write = UniqueFd();
  DesktopToolEnd end;
  size_t sent = 0;
  int status = 0;
  for (;;) {
    if (feed.write.valid()) {
      const ssize_t written = ::write(feed.write.get(), run.input.data() + sent, run.input.size() - sent);
      if (written > 0) sent += static_cast<size_t>(written);
      // All given, or it stopped reading (ended, say): its end says how it went.
      if (sent == run.input.size() || (written < 0 && errno != EAGAIN && errno != EINTR)) feed.write = UniqueFd();
    }
    if (output.read.valid()) TakeOutput(&output.read, &end.output);
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return Result<>::Failure(kErrorInvalidHandle, "lost the tool's process");
    if (run.limit && std::chrono::steady_clock::now() - start >= *run.limit) {
      ::kill(child, SIGKILL);
      WaitForEnd(child);
      return Result<>::Failure(kErrorTimeout, tool.path.string() + " did not end in time");
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (feed.write.valid()) fds[count++] = {feed.write.get(), POLLOUT, 0};
    if (output.read.valid()) fds[count++] = {output.read.get(), POLLIN, 0};
    ::poll(fds, count, 10);  // also the pace at which its end is looked for
  }
  // What it printed before its end is still in the pipe.
  if (output.read.valid()) TakeOutput(&output.read, &end.output);
  end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

}  // namespace platform
