// The launcher's child makes system calls only until its program runs. The fork handlers of this
// process (they lock, unlock, free and allocate, which a child of a process with threads may not)
// never run there: not for a program waited for, nor for an orphan whose parent ends at once.
#include "platform/process/launch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/core/pipe.h"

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

}  // namespace
}  // namespace launch_test
