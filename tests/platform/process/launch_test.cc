// The launcher's child makes system calls only until its program runs. The fork handlers of this
// process (they lock, unlock, free and allocate, which a child of a process with threads may not)
// never run there: not for a program waited for, nor for an orphan whose parent ends at once. Nor
// does a signal handler of this process, whenever the signal comes.
#include "platform/process/launch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "platform/core/pipe.h"
#include "tests/support/child_process.h"

namespace launch_test {
namespace {

// Where the handler below reports that it ran; -1 outside the test.
std::atomic<int> g_handler_report{-1};

void ReportForkHandler() {
  const int fd = g_handler_report.load();
  const char ran = 'h';
  if (fd >= 0) static_cast<void>(!::write(fd, &ran, 1));
}

TEST(Launcher, ItsChildRunsNoForkHandlers) {
  static const bool registered = ::pthread_atfork(nullptr, nullptr, &ReportForkHandler) == 0;
  ASSERT_TRUE(registered);
  platform::Pipe reports;
  ASSERT_TRUE(platform::MakePipe(&reports));
  g_handler_report = reports.write.get();
  struct StopReporting {
    ~StopReporting() { g_handler_report = -1; }
  } stop_reporting;

  platform::Launch launch;
  launch.path = "/bin/true";
  launch.argv = {"/bin/true"};
  platform::Result<pid_t> started = platform::StartChild(launch);
  ASSERT_TRUE(started.ok()) << started.Text();
  const int status = platform::WaitForChildEnd(*started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const platform::Result<> orphan = platform::StartOrphan(launch);
  EXPECT_TRUE(orphan.ok()) << orphan.Text();

  g_handler_report = -1;
  reports.write = platform::UniqueFd();
  std::string ran;
  char byte;
  while (::read(reports.read.get(), &byte, 1) == 1) ran += byte;
  EXPECT_EQ(ran, "") << "a fork handler ran in the launcher's child";
}

// Where a signal's handler ran, shared by the processes of the test below.
struct HandlerRuns {
  std::atomic<pid_t> owner{0};  // the process that set the handler
  std::atomic<int> own{0};
  std::atomic<int> elsewhere{0};  // in any other process: a child of the owner's before its exec
  std::atomic<bool> calm{false};  // the storm of signals ends
};

HandlerRuns* g_handler_runs = nullptr;

void CountHandlerRun(int) {
  const int saved = errno;
  // The kernel's answer: a child's copy of a cached id would be its parent's.
  if (static_cast<pid_t>(::syscall(SYS_getpid)) == g_handler_runs->owner.load()) {
    g_handler_runs->own.fetch_add(1);
  } else {
    g_handler_runs->elsewhere.fetch_add(1);
  }
  errno = saved;
}

// A launcher's child has its parent's handlers until it sets them back, and a signal that comes
// before that (between the fork and the reset) would run one there, in a copy of a process with
// threads. A storm of signals to the launcher's process group hits the children in that window.
TEST(Launcher, ASignalDuringTheForkRunsNoHandlerOfTheParentInTheChild) {
  constexpr int kLaunches = 25;  // of each kind: the storm reaches nearly every child in the window
  void* mapped = ::mmap(nullptr, sizeof(HandlerRuns), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  struct Unmap {
    void* at;
    ~Unmap() { ::munmap(at, sizeof(HandlerRuns)); }
  } unmap{mapped};
  HandlerRuns* runs = new (mapped) HandlerRuns;

  auto child = testing_support::ChildProcess::Fork([runs](int out) {
    // A group of its own: the storm reaches this process and what it starts, not the test's.
    if (::setpgid(0, 0) != 0) return 1;
    g_handler_runs = runs;
    runs->owner = static_cast<pid_t>(::syscall(SYS_getpid));
    struct sigaction counting {};
    counting.sa_handler = &CountHandlerRun;
    counting.sa_flags = SA_RESTART;
    if (::sigaction(SIGURG, &counting, nullptr) != 0) return 2;
    // The storm sets SIGURG aside before it may come: the storm is no launcher's child.
    sigset_t urgent;
    sigset_t before;
    sigemptyset(&urgent);
    sigaddset(&urgent, SIGURG);
    ::sigprocmask(SIG_BLOCK, &urgent, &before);
    const pid_t group = ::getpgrp();
    const pid_t storm = ::fork();
    if (storm == 0) {
      ::signal(SIGURG, SIG_IGN);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != runs->owner) ::_exit(1);
      while (!runs->calm) ::kill(-group, SIGURG);
      ::_exit(0);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (storm < 0) return 3;
    // Until the storm has begun (or ended early, which the count of its signals below tells).
    while (runs->own == 0 && ::waitpid(storm, nullptr, WNOHANG) == 0) ::sched_yield();

    platform::Launch launch;
    launch.path = "/bin/true";
    launch.argv = {"/bin/true"};
    int started = 0;
    for (int i = 0; i < kLaunches; ++i) {
      const platform::Result<pid_t> waited_for = platform::StartChild(launch);
      if (waited_for.ok() && WIFEXITED(platform::WaitForChildEnd(*waited_for))) ++started;
      if (platform::StartOrphan(launch).ok()) ++started;
    }
    runs->calm = true;
    ::waitpid(storm, nullptr, 0);
    testing_support::WriteLine(out, std::to_string(started));
    return 0;
  });
  ASSERT_TRUE(child);
  std::string started;
  ASSERT_TRUE(child->ReadLine(&started, 60000)) << "the launches did not end";
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(started, std::to_string(2 * kLaunches)) << "launches that did not run their program";
  EXPECT_GT(runs->own.load(), 0) << "no signal came";
  EXPECT_EQ(runs->elsewhere.load(), 0) << "the launcher's handler ran " << runs->elsewhere.load()
                                       << " times in its children, " << runs->own.load() << " times in itself";
}

}  // namespace
}  // namespace launch_test
