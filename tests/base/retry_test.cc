/*
 * Tests base::Retry, which calls an action up to a given number of attempts, pauses the interval
 * after each failed call and returns whether any call returned true. A FakeClock installed with
 * ScopedClockOverride stands in for time. With auto-advance, pauses pass at once and add up
 * exactly. Without it, a worker thread runs Retry while the test waits with WaitForBlocked and
 * moves the clock by hand. Further tests cover an action that throws, a stop_token that cuts a
 * pause, and the real clock used by default.
 */
#include "base/retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "base/fake_clock.h"

namespace base {

namespace {
using namespace std::chrono_literals;

TEST(Retry, AttemptsPausesAndResult) {
  struct Case {
    const char* what;
    int32_t attempts;
    int32_t interval_ms;
    int succeed_on;  // the call that returns true; 0 = none
    bool want;
    int want_calls;
    std::chrono::milliseconds want_elapsed;
  };
  // want_elapsed is the sum of pauses: success on the third pauses after calls 1 and 2, 2 x 500 =
  // 1000 ms; the last failure pauses too, so 3 x 500 = 1500 ms; non-positive attempts make no
  // call, a non-positive interval no pause; INT32_MAX checks the largest interval is paused in
  // full.
  const Case cases[] = {
      {"no attempts", 0, 500, 1, false, 0, 0ms},
      {"negative attempts", -3, 500, 1, false, 0, 0ms},
      {"success at once takes no pause", 3, 500, 1, true, 1, 0ms},
      {"success on the third", 5, 500, 3, true, 3, 1000ms},
      {"the last failure pauses too", 3, 500, 0, false, 3, 1500ms},
      {"client-update query: 15 x 2000 ms", 15, 2000, 0, false, 15, 30000ms},
      {"interval 0 retries at once", 4, 0, 0, false, 4, 0ms},
      {"negative interval retries at once", 4, -100, 0, false, 4, 0ms},
      {"largest interval", 1, std::numeric_limits<int32_t>::max(), 0, false, 1,
       std::chrono::milliseconds(std::numeric_limits<int32_t>::max())},
  };
  for (const Case& c : cases) {
    base::FakeClock clock;
    // Auto-advance moves the clock forward by each sleep's length at once, so the table needs no
    // threads and elapsed time is exact.
    clock.SetAutoAdvance(true);
    base::ScopedClockOverride use(clock);
    const auto start = clock.Now();
    int calls = 0;
    // calls is at least 1 after the increment, so rows with succeed_on 0 never succeed.
    const bool got = base::Retry([&] { return ++calls == c.succeed_on; }, c.attempts, c.interval_ms);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(calls, c.want_calls) << c.what;
    EXPECT_EQ(clock.Now() - start, c.want_elapsed) << c.what;
  }
}

TEST(Retry, EachNextAttemptWaitsForTheClockToPassTheInterval) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  std::atomic<int> calls{0};
  // Retry runs on another thread because, with a manual clock, its pause blocks until the test
  // advances time.
  auto result = std::async(std::launch::async, [&] { return base::Retry([&] { return ++calls == 3; }, 5, 2000); });
  // Returns once one waiter sits in the clock, that is, Retry is in its pause after call 1.
  ASSERT_TRUE(clock.WaitForBlocked(1));
  EXPECT_EQ(calls, 1);
  // One millisecond short of the interval: the worker must stay blocked, and 50 ms of real time
  // lets an early wake show.
  clock.Advance(1999ms);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(calls, 1) << "the second attempt came before the interval had passed";
  // Reaching exactly 2000 ms releases the pause.
  clock.Advance(1ms);
  // Wait for the second call's pause (the worker leaves the clock, calls, and sleeps again).
  for (int spin = 0; spin < 2000 && calls < 2; ++spin) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(calls, 2);
  ASSERT_TRUE(clock.WaitForBlocked(1));
  clock.Advance(2000ms);
  // Call 3 returns true, so Retry returns without a further pause.
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_EQ(calls, 3);
}

// The action throws on call 2; Retry must let the exception out and keep no copy of the action
// afterwards, which token's use count tracks.
TEST(Retry, AThrowingActionEndsTheRetriesAndIsReleased) {
  base::FakeClock clock;
  clock.SetAutoAdvance(true);
  base::ScopedClockOverride use(clock);
  auto token = std::make_shared<int>(0);
  int calls = 0;
  auto action = [&calls, token] {
    if (++calls == 2) throw std::runtime_error("registry gone");
    return false;
  };
  EXPECT_THROW(base::Retry(action, 5, 100), std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(token.use_count(), 2);  // ours and the lambda copy held here; Retry's own copy is gone
  // A successful Retry also drops its copy, so the count is back at 2.
  EXPECT_TRUE(base::Retry([token] { return true; }, 1, 100));
  EXPECT_EQ(token.use_count(), 2);
}

TEST(Retry, AStopEndsThePauseAndNoFurtherAttemptStarts) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  std::stop_source stop;
  std::atomic<int> calls{0};
  auto result = std::async(std::launch::async, [&] {
    return base::Retry([&] { return ++calls == 3; }, 15, 2000, stop.get_token());
  });
  ASSERT_TRUE(clock.WaitForBlocked(1));
  clock.Advance(2000ms);  // the stoppable pause follows the clock like the plain one
  // Spins up to 20000 x 1 ms of real time for the worker to make call 2.
  for (int spin = 0; spin < 20000 && calls < 2; ++spin) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(calls, 2);
  ASSERT_TRUE(clock.WaitForBlocked(1));
  stop.request_stop();  // the clock stands still: only the stop can end this pause
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  // A stop makes Retry report false, although call 3 would have succeeded.
  EXPECT_FALSE(result.get());
  EXPECT_EQ(calls, 2);

  // The token is still stopped, so a new Retry must return false before making its first call.
  calls = 0;
  EXPECT_FALSE(base::Retry([&] { return ++calls > 0; }, 15, 2000, stop.get_token()));
  EXPECT_EQ(calls, 0) << "an attempt started after the stop";
}

TEST(Retry, WithoutAStopTheStoppableFormRunsEveryAttempt) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  const auto start = clock.Now();
  std::atomic<int> calls{0};
  // An empty stop_token can never be stopped, so all 4 attempts run.
  auto result = std::async(std::launch::async, [&] { return base::Retry([&] { ++calls; return false; }, 4, 500, {}); });
  // Each round waits for call pause + 1, then for the pause after it, and advances 500 ms; 4
  // pauses make 2000 ms, so the final failure pauses too.
  for (int pause = 0; pause < 4; ++pause) {
    // Once the call is counted, the previous pause has ended: the next block is this pause's.
    for (int spin = 0; spin < 20000 && calls < pause + 1; ++spin) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(calls, pause + 1);
    ASSERT_TRUE(clock.WaitForBlocked(1));
    clock.Advance(500ms);
  }
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(clock.Now() - start, 2000ms);
}

// No override is installed, so Retry sleeps on the real clock: 3 failures with 10 ms pauses take
// at least 30 ms.
TEST(Retry, PausesOnTheRealClockByDefault) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(base::Retry([] { return false; }, 3, 10));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace

}  // namespace base
