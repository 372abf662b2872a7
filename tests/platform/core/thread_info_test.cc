/*
 * Checks that CurrentProcessId and CurrentThreadId equal getpid and the raw gettid system call.
 * This is checked on the main thread, on a second thread, and in a forked child and a thread it
 * starts. IdsAgainstTheKernel gives one digit per id, 1 for a match, so "10" would mean only the
 * thread id is wrong.
 */
#include "platform/core/thread_info.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/child_process.h"

using namespace platform;
using testing_support::ChildProcess;

namespace {

uint32_t KernelThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

std::string IdsAgainstTheKernel() {
  return std::to_string(CurrentProcessId() == static_cast<uint32_t>(::getpid())) +
         std::to_string(CurrentThreadId() == KernelThreadId());
}

}  // namespace

TEST(ThreadInfo, IdsAreTheKernelsInEveryThreadAndInAForkedChild) {
  EXPECT_EQ(IdsAgainstTheKernel(), "11");
  uint32_t other = 0;
  std::thread([&] {
    EXPECT_EQ(IdsAgainstTheKernel(), "11");
    other = CurrentThreadId();
  }).join();
  EXPECT_NE(other, CurrentThreadId());
  // The forking thread had both ids already: the child's thread must not go on with them.
  const uint32_t parent = CurrentProcessId();
  auto child = ChildProcess::Fork([](int out) {
    std::string seen = IdsAgainstTheKernel();
    std::thread([&] { seen += IdsAgainstTheKernel(); }).join();
    testing_support::WriteLine(out, seen);
    return 0;
  });
  ASSERT_TRUE(child);
  std::string line;
  ASSERT_TRUE(child->ReadLine(&line));
  // Two digits from the child's first thread, then two from its new one.
  EXPECT_EQ(line, "1111");
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(CurrentProcessId(), parent);
  EXPECT_EQ(IdsAgainstTheKernel(), "11");
}
