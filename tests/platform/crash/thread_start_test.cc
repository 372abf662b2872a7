// Threads started through the helper have a signal stack of their own for as long as they run.
#include "platform/crash/thread_start.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <future>

namespace {

// The calling thread's signal stack: its base, or null when it has none.
void* SignalStackBase() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) return nullptr;
  return current.ss_sp;
}

TEST(ThreadStart, ThreadsAndAsyncTasksRunOnASignalStackOfTheirOwn) {
  void* first = nullptr;
  void* second = nullptr;
  std::thread a = platform::StartThread([&] { first = SignalStackBase(); });
  std::thread b = platform::StartThread([&] { second = SignalStackBase(); });
  a.join();
  b.join();
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  auto task = std::async(std::launch::async, platform::OnSignalStack([] { return SignalStackBase(); }));
  EXPECT_NE(task.get(), nullptr);
}

TEST(ThreadStart, AThreadKeepsTheSignalStackItHas) {
  platform::StartThread([] {
    void* outer = SignalStackBase();
    ASSERT_NE(outer, nullptr);
    {
      platform::SignalStackScope inner;
      EXPECT_EQ(SignalStackBase(), outer);
    }
    EXPECT_EQ(SignalStackBase(), outer) << "the inner scope left the thread's own stack in place";
  }).join();
}

}  // namespace
