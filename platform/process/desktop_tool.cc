#include "platform/process/desktop_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "platform/core/pipe.h"
#include "platform/core/problem_report.h"
#include "platform/core/unique_fd.h"
#include "platform/process/launch.h"
#include "platform/process/script_interpreter.h"

extern char** environ;

namespace platform {
namespace {

// How a tool runs: as whom, and through which checked files. The interpreter's descriptor, when
// the tool is a script that runs with root's rights, lives as long as the launch.
struct ToolLaunch {
  Launch launch;
  std::optional<Interpreter> interpreter;
};

Result<> Refused(const TrustedCodeFile& tool, const Result<>& why) {
  ReportProblem("desktop tools: " + tool.path.string() + " is not run: " + why.context());
  return Result<>::Failure(kErrorAccessDenied, why.context());
}

// With root's rights a tool runs only in root's own machine, and then a script only through an
// interpreter that passes the same check as the tool.
Result<ToolLaunch> Prepare(const TrustedCodeFile& tool, const std::vector<std::string>& arguments) {
  ToolLaunch run;
  run.launch.argv = {tool.path.string()};
  run.launch.argv.insert(run.launch.argv.end(), arguments.begin(), arguments.end());
  for (char** e = environ; e && *e; ++e) run.launch.env.emplace_back(*e);
  Result<> checked = RunCheckedFile(&run.launch, tool, &run.interpreter);
  if (!checked.ok()) return Refused(tool, checked);
  return run;
}

Result<> NotStarted(const TrustedCodeFile& tool, int err) {
  return Result<>::Failure(kErrorFileNotFound, "cannot run " + tool.path.string() + ": " + std::strerror(err));
}

// A tool that failed to start is "not found", whatever kept it from running.
Result<> NotStarted(const Result<>& failure) {
  return Result<>::Failure(failure.error() == kErrorAccessDenied ? kErrorAccessDenied : kErrorFileNotFound,
                           failure.context());
}

// The tool's input goes through a socket: a send to a tool that has stopped reading fails with an
// error instead of raising SIGPIPE, which a caller may not have set aside.
bool MakeFeed(Pipe* feed) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  ::shutdown(fds[0], SHUT_WR);
  feed->read = UniqueFd(fds[0]);
  feed->write = UniqueFd(fds[1]);
  return true;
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
  ASSIGN_OR_RETURN(ToolLaunch run, Prepare(tool, arguments));
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.valid()) return NotStarted(tool, errno);
  std::fill(std::begin(run.launch.stdio), std::end(run.launch.stdio), null_fd.get());
  run.launch.new_session = true;
  Result<> started = StartOrphan(run.launch);
  if (!started.ok()) return NotStarted(started);
  return {};
}

Result<DesktopToolEnd> RunDesktopTool(const TrustedCodeFile& tool, const DesktopToolRun& run) {
  ASSIGN_OR_RETURN(ToolLaunch launch, Prepare(tool, run.arguments));
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Pipe feed;
  Pipe output;
  if (!null_fd.valid() || !MakeFeed(&feed) || (run.keep_output && !MakePipe(&output))) return NotStarted(tool, errno);
  launch.launch.stdio[0] = feed.read.get();
  launch.launch.stdio[1] = run.keep_output ? output.write.get() : null_fd.get();
  launch.launch.stdio[2] = null_fd.get();
  Result<pid_t> started = StartChild(launch.launch);
  if (!started.ok()) return NotStarted(started.status());
  const pid_t child = *started;
  feed.read = UniqueFd();
  output.write = UniqueFd();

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
      const ssize_t written = ::send(feed.write.get(), run.input.data() + sent, run.input.size() - sent, MSG_NOSIGNAL);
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
      WaitForChildEnd(child);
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
