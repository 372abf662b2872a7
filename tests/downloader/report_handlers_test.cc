/*
 * Tests `ProgressHandler` and `SpeedHandler`, which run on their own threads and wait on a
 * `FakeClock` between reports. Their reports reach `Reports` through the option functors. `Step`
 * advances the clock only once both threads wait on it, waits for the reports that are due, then
 * waits for both to block again. This makes bytes fed between steps fall into exactly one
 * interval. The sequences show progress due every 500 ms and speed every 1000 ms.
 */
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/fake_clock.h"
#include "downloader/progress_handler.h"
#include "downloader/slice_manager.h"
#include "downloader/speed_handler.h"
#include "tests/downloader/download_fixture.h"

namespace {
using namespace std::chrono_literals;

// The reports as they arrive on the handlers' threads.
class Reports {
 public:
  void Progress(int64_t total, int64_t downloaded) {
    std::lock_guard<std::mutex> hold(mutex_);
    progress_.emplace_back(total, downloaded);
    changed_.notify_all();
  }
  void Speed(int64_t bytes_per_second) {
    std::lock_guard<std::mutex> hold(mutex_);
    speed_.push_back(bytes_per_second);
    changed_.notify_all();
  }
  // Waits (in real time, generously) until there are this many of each.
  bool WaitFor(size_t progress, size_t speed) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate form guards against spurious wakeups. A timeout returns false, so a missing
    // report fails the test instead of hanging it.
    return changed_.wait_for(hold, 30s, [&] { return progress_.size() >= progress && speed_.size() >= speed; });
  }
  std::vector<std::pair<int64_t, int64_t>> progress() {
    std::lock_guard<std::mutex> hold(mutex_);
    return progress_;
  }
  std::vector<int64_t> speed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return speed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
  std::vector<int64_t> speed_;
};

class ReportHandlers : public download_testing::PlannedDownloadTest {
 protected:
  // `clock_` is declared before `use_clock_`, so it is built before the override takes it.
  ReportHandlers() : use_clock_(clock_) {
    options_.progress_functor = [this](int64_t total, int64_t downloaded) { reports_.Progress(total, downloaded); };
    options_.speed_functor = [this](int64_t speed) { reports_.Speed(speed); };
  }

  void FeedSlice(size_t slice, int64_t count) { ASSERT_TRUE(Feed(SliceAt(slice), count)); }
  // Moves the clock by `step` once both threads wait on it again, and waits for the reports due.
  void Step(std::chrono::milliseconds step, size_t progress, size_t speed) {
    ASSERT_TRUE(clock_.WaitForBlocked(2));
    clock_.Advance(step);
    ASSERT_TRUE(reports_.WaitFor(progress, speed));
    // This second wait ensures the handlers have finished their turn before the test feeds more
    // bytes.
    ASSERT_TRUE(clock_.WaitForBlocked(2));
  }

  base::FakeClock clock_;
  base::ScopedClockOverride use_clock_;
  Reports reports_;
};

TEST_F(ReportHandlers, ProgressTwiceAndSpeedOnceASecondUntilTheStop) {
  Plan();
  {
    shuttle::ProgressHandler progress(options_, manager_);
    // The handler gets the current total as its starting point for measuring speed.
    shuttle::SpeedHandler speed(manager_->total_downloaded(), options_, manager_);
    FeedSlice(0, 100);
    Step(500ms, 1, 0);
    FeedSlice(1, 50);
    Step(500ms, 2, 1);
    Step(500ms, 3, 1);  // nothing new: progress repeats, as while paused
    Step(500ms, 4, 2);
    FeedSlice(2, 700);
    Step(500ms, 5, 2);
    // Setting the stop inside the block lets the handlers' destructors end their threads. The
    // later 10 s advance then proves no report follows.
    options_.stop_event.set();
  }  // both threads have ended here
  clock_.Advance(10s);
  using P = std::pair<int64_t, int64_t>;
  EXPECT_EQ(reports_.progress(), (std::vector<P>{{3000, 100}, {3000, 150}, {3000, 150}, {3000, 150}, {3000, 850}}));
  // The first second brought 100 + 50 = 150 bytes. The second brought none, so it reports 0.
  EXPECT_EQ(reports_.speed(), (std::vector<int64_t>{150, 0}));
}

TEST_F(ReportHandlers, AResumedRunCountsSpeedFromWhatItHeldAtTheStart) {
  Plan();
  FeedSlice(0, 1000);
  // That is 1000 + 200 = 1200 of 3000 bytes, the 40 % the progress reports first.
  FeedSlice(1, 200);  // 40 % held before the handlers are made
  {
    shuttle::ProgressHandler progress(options_, manager_);
    // Starting from 1200, feeding 300 more gives a speed of 300, not 1500.
    shuttle::SpeedHandler speed(manager_->total_downloaded(), options_, manager_);
    Step(500ms, 1, 0);
    FeedSlice(1, 300);
    Step(500ms, 2, 1);
    options_.stop_event.set();
  }
  EXPECT_EQ(reports_.progress().front(), std::make_pair(int64_t{3000}, int64_t{1200}));
  EXPECT_EQ(reports_.speed(), std::vector<int64_t>{300});
}

TEST_F(ReportHandlers, AfterDiscardedDataSpeedCountsFromTheLastReportedTotal) {
  // With no progress functor only the speed thread waits on the clock, hence `WaitForBlocked(1)`.
  options_.progress_functor = nullptr;
  Plan();
  shuttle::Slice& slice = SliceAt(0);
  ASSERT_EQ(slice.start(multi_, 0, -1), shuttle::SUCCESSED);
  {
    shuttle::SpeedHandler speed(0, options_, manager_);
    ASSERT_TRUE(clock_.WaitForBlocked(1));
    FeedSlice(0, 600);
    clock_.Advance(1000ms);
    ASSERT_TRUE(reports_.WaitFor(0, 1));
    ASSERT_TRUE(clock_.WaitForBlocked(1));
    slice.stop(multi_);  // under the default policy a stopped transfer's data are dropped
    // The stop dropped the 600 held bytes, so a total of 650 gives 650 - 600 = 50.
    FeedSlice(0, 650);
    clock_.Advance(1000ms);
    ASSERT_TRUE(reports_.WaitFor(0, 2));
    ASSERT_TRUE(clock_.WaitForBlocked(1));
    slice.stop(multi_);
    // The total falls to 100, below the last reported 650, so no speed is reported and the list
    // ends at two entries.
    FeedSlice(0, 100);  // below the last total: that second reports nothing
    clock_.Advance(1000ms);
    options_.stop_event.set();
  }
  EXPECT_EQ(reports_.speed(), (std::vector<int64_t>{600, 50}));
}

TEST_F(ReportHandlers, WithoutASizeProgressGivesMinusOne) {
  // A plan without a size reports -1 as its total.
  Plan(-1);
  FeedSlice(0, 42);
  {
    shuttle::ProgressHandler progress(options_, manager_);
    ASSERT_TRUE(clock_.WaitForBlocked(1));
    clock_.Advance(500ms);
    ASSERT_TRUE(reports_.WaitFor(1, 0));
    options_.stop_event.set();
  }
  EXPECT_EQ(reports_.progress().front(), std::make_pair(int64_t{-1}, int64_t{42}));
}

TEST_F(ReportHandlers, TheCallersStopEventEndsBothAtTheirNextTurnWithoutAReport) {
  shuttle::Event user_stop;
  options_.user_stop_event = &user_stop;
  Plan();
  shuttle::ProgressHandler progress(options_, manager_);
  shuttle::SpeedHandler speed(0, options_, manager_);
  ASSERT_TRUE(clock_.WaitForBlocked(2));
  user_stop.set();
  clock_.Advance(1000ms);
  // Neither waits on the clock any more: both threads have ended.
  ASSERT_TRUE(clock_.WaitForBlocked(0));
  clock_.Advance(10s);
  EXPECT_TRUE(reports_.progress().empty());
  EXPECT_TRUE(reports_.speed().empty());
}

}  // namespace
