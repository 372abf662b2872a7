#include "platform/process/desktop_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/core/machine_root.h"
#include "platform/core/unique_fd.h"
#include "platform/files/code_trust.h"

extern char** environ;

namespace platform {
namespace {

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

Launch Prepare(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  Launch launch;
  std::vector<std::string> argv{program.string()};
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

// In the child after fork: only system calls from here on. Puts `input` at 0, /dev/null at 1 and
// 2, keeps `report` (close-on-exec) for telling the parent why the program did not run, closes the
// rest, takes the user's ids and runs the program. Never returns.
[[noreturn]] void RunInChild(const Launch& launch, int input, int null_fd, int report) {
  ::dup2(input, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  ::dup2(report, 3);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  ::close_range(4, ~0U, 0);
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
    ::execve(launch.argv[0], launch.argv.data(), launch.envp.data());
    err = errno;
  }
  const ssize_t ignored = ::write(3, &err, sizeof err);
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

Result<> NotStarted(const std::filesystem::path& program, int err) {
  return Result<>::Failure(kErrorFileNotFound, "cannot run " + program.string() + ": " + std::strerror(err));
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

}  // namespace

bool DesktopSessionPresent() {
  bool named = false;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    named = named || (value != nullptr && *value != '\0');
  }
  return named && SettingBool("desktop_tools", true);
}

std::optional<std::filesystem::path> FindDesktopTool(const char* setting, const char* default_path) {
  const std::filesystem::path program = SettingString(setting, default_path);
  std::error_code ec;
  if (!program.is_absolute() || !std::filesystem::is_regular_file(program, ec)) return std::nullopt;
  if (!IsTrustedHostCodeFile(program)) return std::nullopt;
  return program;
}

Result<> StartDesktopTool(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  const Launch launch = Prepare(program, arguments);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Pipe report;
  if (!null_fd.valid() || !MakePipe(&report)) return NotStarted(program, errno);
  const pid_t child = ::fork();
  if (child < 0) return NotStarted(program, errno);
  if (child == 0) {
    // The tool runs in a grandchild that nobody waits for: its parent ends at once, so the tool
    // belongs to the system's reaper and never stays behind as a zombie of this process.
    const pid_t tool = ::fork();
    if (tool != 0) {
      if (tool < 0) {
        const int err = errno;
        const ssize_t ignored = ::write(report.write.get(), &err, sizeof err);
        static_cast<void>(ignored);
      }
      ::_exit(0);
    }
    ::setsid();
    RunInChild(launch, null_fd.get(), null_fd.get(), report.write.get());
  }
  report.write = UniqueFd();
  WaitForEnd(child);
  if (const int err = ReadLaunchReport(report.read.get())) return NotStarted(program, err);
  return {};
}

Result<int> RunDesktopTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           std::string_view input, std::chrono::milliseconds limit) {
  const Launch launch = Prepare(program, arguments);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Pipe report;
  Pipe feed;
  if (!null_fd.valid() || !MakePipe(&report) || !MakePipe(&feed)) return NotStarted(program, errno);
  const pid_t child = ::fork();
  if (child < 0) return NotStarted(program, errno);
  if (child == 0) RunInChild(launch, feed.read.get(), null_fd.get(), report.write.get());
  report.write = UniqueFd();
  feed.read = UniqueFd();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The input goes in without blocking, so a tool that never reads cannot hold this thread.
  ::fcntl(feed.write.get(), F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  while (sent < input.size() && std::chrono::steady_clock::now() < deadline) {
    const ssize_t written = ::write(feed.write.get(), input.data() + sent, input.size() - sent);
    if (written > 0) {
      sent += static_cast<size_t>(written);
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
      break;  // it stopped reading (ended, say): its end says how it went
    } else {
      pollfd fd{feed.write.get(), POLLOUT, 0};
      ::poll(&fd, 1, 10);
    }
  }
  feed.write = UniqueFd();
  if (const int err = ReadLaunchReport(report.read.get())) {
    WaitForEnd(child);
    return NotStarted(program, err);
  }
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return Result<>::Failure(kErrorInvalidHandle, "lost the tool's process");
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      WaitForEnd(child);
      return Result<>::Failure(kErrorTimeout, program.string() + " did not end in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace platform
