/*
 * Tests the clock abstraction: a fake clock whose time moves only when advanced (or, with
 * auto-advance, to each sleeper's deadline), the real clock, and the scoped override of the
 * current clock. Sleepers block on the fake clock, and the tests wait for WaitForBlocked before
 * advancing. Deadlines are checked to saturate at the ends of the time range.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/fake_clock.h"

namespace base {

namespace {
using namespace std::chrono_literals;
using base::Clock;
using base::FakeClock;

// Bounded real-time wait for something another thread does.
bool Eventually(const std::function<bool()>& done) {
  // Allows up to 20000 sleeps of 1 ms, so at least 20 s, before giving up. The final call decides
  // the answer, so a success on the last spin still counts.
  for (int spin = 0; spin < 20000 && !done(); ++spin) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(FakeClock, SleepersWakeOnlyOnceTheTimePassesTheirDeadline) {
  FakeClock clock;
  const Clock::TimePoint start = clock.Now();
  const Clock::Duration delays[] = {100ms, 200ms, 300ms};
  Clock::TimePoint woke_at[3];
  std::atomic<bool> awake[3] = {false, false, false};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 3; ++i) {
    sleepers.emplace_back([&, i] {
      clock.SleepUntil(start + delays[i]);
      woke_at[i] = clock.Now();
      awake[i] = true;
    });
  }
  // All three must be asleep before the first advance, or an advance could land before a sleeper
  // reads the time.
  ASSERT_TRUE(clock.WaitForBlocked(3));
  clock.Advance(150ms);
  ASSERT_TRUE(Eventually([&] { return awake[0].load(); }));
  // After 150 ms only the 100 ms deadline has passed, so the other two sleepers stay blocked.
  EXPECT_TRUE(clock.WaitForBlocked(2));
  EXPECT_FALSE(awake[1] || awake[2]);
  clock.Advance(99ms);  // 249 ms
  // 249 ms passes the 200 ms deadline but not the 300 ms one.
  ASSERT_TRUE(Eventually([&] { return awake[1].load(); }));
  EXPECT_TRUE(clock.WaitForBlocked(1));
  EXPECT_FALSE(awake[2]);
  clock.Advance(1h);
  for (auto& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(clock.BlockedCount(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_GE(woke_at[i] - start, delays[i]) << i;
}

TEST(FakeClock, AutoAdvanceMovesTheTimeToEachSleepersDeadline) {
  FakeClock clock;
  clock.SetAutoAdvance(true);
  const Clock::TimePoint start = clock.Now();
  // With auto-advance, a sleep moves the time straight to its deadline instead of blocking. Zero,
  // negative and past deadlines move nothing.
  clock.SleepFor(5s);
  clock.SleepFor(0ms);
  clock.SleepFor(-3s);
  clock.SleepUntil(start);  // already past
  EXPECT_EQ(clock.Now() - start, 5s);
  clock.Advance(-1s);  // a monotonic clock never goes back
  EXPECT_EQ(clock.Now() - start, 5s);
}

TEST(FakeClock, CalendarTimeMovesWithTheClock) {
  FakeClock clock;
  const auto wall_start = clock.WallNow();
  // The fake wall clock starts at a fixed count and then moves by exactly what the clock is
  // advanced.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(wall_start.time_since_epoch()).count(), 1704067200);
  clock.Advance(100s);
  EXPECT_EQ(clock.WallNow() - wall_start, 100s);
}

// A thread waiting on a condition with a time-out, as the install engine and IPC do.
struct Waiting {
  std::mutex mutex;
  std::condition_variable signal;
  bool ready = false;
  std::future<bool> result;

  // Start turns a timeout into a deadline with the clock's own DeadlineAfter, so the saturation
  // checked below applies to waits too.
  void Start(Clock& clock, Clock::Duration timeout) { StartUntil(clock, clock.DeadlineAfter(timeout)); }
  void StartUntil(Clock& clock, Clock::TimePoint deadline) {
    result = std::async(std::launch::async, [this, &clock, deadline] {
      std::unique_lock<std::mutex> lock(mutex);
      // The result is the predicate's value when the wait ends: true when signalled with ready
      // set, false when the deadline came first.
      return clock.WaitUntil(signal, lock, deadline, [this] { return ready; });
    });
  }
};

TEST(FakeClock, AConditionWaitTimesOutExactlyWhenTheTimePassesItsDeadline) {
  FakeClock clock;
  Waiting waiting;
  waiting.Start(clock, 4s);
  ASSERT_TRUE(clock.WaitForBlocked(1));
  clock.Advance(3999ms);
  // At 3999 ms the 4 s deadline has not passed, so the future must still be pending after 50 ms of
  // real time.
  EXPECT_EQ(waiting.result.wait_for(50ms), std::future_status::timeout) << "woke before its deadline";
  clock.Advance(1ms);
  ASSERT_EQ(waiting.result.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(waiting.result.get());
  EXPECT_EQ(clock.BlockedCount(), 0u);
}

TEST(FakeClock, AConditionWaitEndsWhenSignalledWithoutTimeMoving) {
  FakeClock clock;
  const Clock::TimePoint start = clock.Now();
  Waiting waiting;
  waiting.Start(clock, 4s);
  ASSERT_TRUE(clock.WaitForBlocked(1));
  {
    std::lock_guard<std::mutex> lock(waiting.mutex);
    waiting.ready = true;
  }
  waiting.signal.notify_all();
  ASSERT_EQ(waiting.result.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(waiting.result.get());
  EXPECT_EQ(clock.Now(), start);
}

TEST(FakeClock, AnAdvanceRacingTheStartOfAWaitIsNeverLost) {
  FakeClock clock;
  for (int round = 0; round < 300; ++round) {
    Waiting waiting;
    waiting.StartUntil(clock, clock.Now() + 1s);
    clock.Advance(2s);  // may land before, during or after the waiter's registration
    if (waiting.result.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "round " << round << ": the waiter missed the advance";
      clock.Advance(2s);  // release it
    }
    EXPECT_FALSE(waiting.result.get());
  }
}

TEST(Clock, DeadlinesStopAtTheLargestTimePoint) {
  FakeClock near_end(Clock::TimePoint::max() - 1s);
  // Adding 1 h to max minus 1 s would overflow, so the deadline stops at max. 500 ms fits and is
  // added exactly.
  EXPECT_EQ(near_end.DeadlineAfter(1h), Clock::TimePoint::max());
  EXPECT_EQ(near_end.DeadlineAfter(Clock::Duration::max()), Clock::TimePoint::max());
  EXPECT_EQ(near_end.DeadlineAfter(500ms), Clock::TimePoint::max() - 500ms);
  near_end.Advance(1h);
  EXPECT_EQ(near_end.Now(), Clock::TimePoint::max());
  FakeClock near_start(Clock::TimePoint::min() + 1s);
  EXPECT_EQ(near_start.DeadlineAfter(-1h), Clock::TimePoint::min());
  EXPECT_EQ(base::RealClock().DeadlineAfter(Clock::Duration::max()), Clock::TimePoint::max());
}

TEST(RealClock, AWaitWithoutTimeOutWaitsForTheSignal) {
  Waiting waiting;
  waiting.Start(base::RealClock(), Clock::Duration::max());
  // Had the unbounded deadline overflowed, the wait would already have given up.
  EXPECT_EQ(waiting.result.wait_for(50ms), std::future_status::timeout);
  {
    std::lock_guard<std::mutex> lock(waiting.mutex);
    waiting.ready = true;
  }
  waiting.signal.notify_all();
  ASSERT_EQ(waiting.result.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(waiting.result.get());
}

TEST(RealClock, ShortWaitsAndSleepsLastAtLeastTheirTime) {
  Clock& clock = base::RealClock();
  const auto start = std::chrono::steady_clock::now();
  clock.SleepFor(20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  std::mutex mutex;
  std::condition_variable signal;
  std::unique_lock<std::mutex> lock(mutex);
  const auto wait_start = std::chrono::steady_clock::now();
  // A predicate that never holds makes WaitFor a pure time-out, returning false after at least 20
  // ms.
  EXPECT_FALSE(clock.WaitFor(signal, lock, 20ms, [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now() - wait_start, 20ms);
}

TEST(CurrentClock, AnOverrideHoldsForItsLifetimeAndNests) {
  FakeClock outer_clock, inner_clock;
  // Without an override the current clock is the real one. Each override restores the one before
  // it when it ends.
  EXPECT_EQ(&base::CurrentClock(), &base::RealClock());
  {
    base::ScopedClockOverride outer(outer_clock);
    EXPECT_EQ(&base::CurrentClock(), &outer_clock);
    {
      base::ScopedClockOverride inner(inner_clock);
      EXPECT_EQ(&base::CurrentClock(), &inner_clock);
    }
    EXPECT_EQ(&base::CurrentClock(), &outer_clock);
  }
  EXPECT_EQ(&base::CurrentClock(), &base::RealClock());
}

}  // namespace

}  // namespace base
