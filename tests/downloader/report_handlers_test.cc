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
#include "tests/support/pseudo_random_bytes.h"

namespace {
using namespace std::chrono_literals;
using download_testing::DownloadTest;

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

class ReportHandlers : public DownloadTest {
 protected:
  ReportHandlers() : use_clock_(clock_), source_(testing_support::PseudoRandomBytes(3000, 2)) {
    options_.slice_policy = 1;
    options_.slice_policy_value = 1000;
    options_.progress_functor = [this](int64_t total, int64_t downloaded) { reports_.Progress(total, downloaded); };
    options_.speed_functor = [this](int64_t speed) { reports_.Speed(speed); };
  }

  std::shared_ptr<shuttle::SliceManager> Plan(int64_t size) {
    auto manager = std::make_shared<shuttle::SliceManager>(options_, "");
    EXPECT_EQ(manager->make_slices(size, "", true), shuttle::SUCCESSED);
    return manager;
  }
  void Feed(shuttle::SliceManager& manager, int slice, int64_t count) {
    shuttle::Slice& s = *manager.slices()[static_cast<size_t>(slice)];
    ASSERT_TRUE(s.receive(source_.data() + s.begin() + s.bytes_held(), count));
  }
  // Moves the clock by `step` once both threads wait on it again, and waits for the reports due.
  void Step(std::chrono::milliseconds step, size_t progress, size_t speed) {
    ASSERT_TRUE(clock_.WaitForBlocked(2));
    clock_.Advance(step);
    ASSERT_TRUE(reports_.WaitFor(progress, speed));
    ASSERT_TRUE(clock_.WaitForBlocked(2));
  }

  base::FakeClock clock_;
  base::ScopedClockOverride use_clock_;
  std::string source_;
  Reports reports_;
};

TEST_F(ReportHandlers, ProgressTwiceAndSpeedOnceASecondUntilTheStop) {
  auto manager = Plan(3000);
  {
    shuttle::ProgressHandler progress(options_, manager);
    shuttle::SpeedHandler speed(manager->total_downloaded(), options_, manager);
    Feed(*manager, 0, 100);
    Step(500ms, 1, 0);
    Feed(*manager, 1, 50);
    Step(500ms, 2, 1);
    Step(500ms, 3, 1);  // nothing new: progress repeats, as while paused
    Step(500ms, 4, 2);
    Feed(*manager, 2, 700);
    Step(500ms, 5, 2);
    options_.stop_event.set();
  }  // both threads have ended here
  clock_.Advance(10s);
  using P = std::pair<int64_t, int64_t>;
  EXPECT_EQ(reports_.progress(), (std::vector<P>{{3000, 100}, {3000, 150}, {3000, 150}, {3000, 150}, {3000, 850}}));
  EXPECT_EQ(reports_.speed(), (std::vector<int64_t>{150, 0}));
}

TEST_F(ReportHandlers, AResumedRunCountsSpeedFromWhatItHeldAtTheStart) {
  auto manager = Plan(3000);
  Feed(*manager, 0, 1000);
  Feed(*manager, 1, 200);  // 40 % held before the handlers are made
  {
    shuttle::ProgressHandler progress(options_, manager);
    shuttle::SpeedHandler speed(manager->total_downloaded(), options_, manager);
    Step(500ms, 1, 0);
    Feed(*manager, 1, 300);
    Step(500ms, 2, 1);
    options_.stop_event.set();
  }
  EXPECT_EQ(reports_.progress().front(), std::make_pair(int64_t{3000}, int64_t{1200}));
  EXPECT_EQ(reports_.speed(), std::vector<int64_t>{300});
}

TEST_F(ReportHandlers, AfterDiscardedDataSpeedCountsFromTheLastReportedTotal) {
  options_.progress_functor = nullptr;
  auto manager = Plan(3000);
  CURLM* multi = curl_multi_init();
  shuttle::Slice& slice = *manager->slices()[0];
  ASSERT_EQ(slice.start(multi, 0, -1), shuttle::SUCCESSED);
  {
    shuttle::SpeedHandler speed(0, options_, manager);
    ASSERT_TRUE(clock_.WaitForBlocked(1));
    Feed(*manager, 0, 600);
    clock_.Advance(1000ms);
    ASSERT_TRUE(reports_.WaitFor(0, 1));
    ASSERT_TRUE(clock_.WaitForBlocked(1));
    slice.stop(multi);  // under the default policy a stopped transfer's data are dropped
    Feed(*manager, 0, 650);
    clock_.Advance(1000ms);
    ASSERT_TRUE(reports_.WaitFor(0, 2));
    ASSERT_TRUE(clock_.WaitForBlocked(1));
    slice.stop(multi);
    Feed(*manager, 0, 100);  // below the last total: that second reports nothing
    clock_.Advance(1000ms);
    options_.stop_event.set();
  }
  curl_multi_cleanup(multi);
  EXPECT_EQ(reports_.speed(), (std::vector<int64_t>{600, 50}));
}

TEST_F(ReportHandlers, WithoutASizeProgressGivesMinusOne) {
  auto manager = Plan(-1);
  Feed(*manager, 0, 42);
  {
    shuttle::ProgressHandler progress(options_, manager);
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
  auto manager = Plan(3000);
  shuttle::ProgressHandler progress(options_, manager);
  shuttle::SpeedHandler speed(0, options_, manager);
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
