// The stall watchdog fed speed reports: the bonus steps, the pause-and-resume after 31 reports of
// zero speed, and the restart at the fourth stall.
#include "src/impl/stall_watchdog.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "tests/impl/scripted_downloader.h"

namespace impl {

namespace {

using impl_test::ScriptedDownloader;

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override { clock_.SetAutoAdvance(true); }

  // Feeds `count` reports of `speed`; the number of them that asked for a restart.
  int Feed(uint64_t speed, int count) {
    int restarts = 0;
    for (int i = 0; i < count; ++i) restarts += watchdog_.OnSpeed(speed, bonus_, downloader_) ? 1 : 0;
    return restarts;
  }
  std::vector<std::string> Calls() { return record_->calls; }

  base::FakeClock clock_;
  base::ScopedClockOverride use_{clock_};
  std::shared_ptr<ScriptedDownloader::Record> record_ = std::make_shared<ScriptedDownloader::Record>();
  ScriptedDownloader downloader_{record_};
  StallWatchdog watchdog_;
  std::atomic<double> bonus_{0.0};
};

TEST_F(Watchdog, TheBonusRisesEveryFifthZeroTickAndThe31stPausesForASecond) {
  // The very first report counts at once: the last speed starts at 0.
  const struct {
    int ticks;
    double bonus;
  } steps[] = {{4, 0}, {1, 1}, {5, 2}, {14, 4}, {1, 5}, {5, 6}};
  for (const auto& step : steps) {
    EXPECT_EQ(Feed(0, step.ticks), 0);
    EXPECT_DOUBLE_EQ(bonus_.load(), step.bonus);
  }
  EXPECT_TRUE(Calls().empty()) << "30 ticks: nothing done to the downloader yet";
  const auto before = clock_.Now();
  EXPECT_EQ(Feed(0, 1), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"pause", "resume"}));
  EXPECT_EQ(clock_.Now() - before, std::chrono::seconds(1));
  EXPECT_DOUBLE_EQ(bonus_.load(), 6) << "the bonus stays for the package";
}

TEST_F(Watchdog, ASpeedBetweenZerosStartsTheCountAgain) {
  Feed(0, 29);
  EXPECT_EQ(Feed(1000, 1), 0);
  // The first zero after a speed only records it; then 30 more ticks are needed.
  Feed(0, 31);
  EXPECT_TRUE(Calls().empty());
  Feed(0, 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(Watchdog, TheFourthStallStopsForARestartAndTheCountersStartAgain) {
  for (int stall = 1; stall <= 3; ++stall) EXPECT_EQ(Feed(0, 31), 0) << stall;
  EXPECT_EQ(Calls().size(), 6u);
  EXPECT_EQ(Feed(0, 30), 0);
  EXPECT_EQ(Feed(0, 1), 1);
  EXPECT_EQ(Calls().back(), "stop");
  EXPECT_EQ(Calls().size(), 7u);
  // Counted afresh: three more pause-and-resume cycles before the next restart.
  EXPECT_EQ(Feed(0, 31 * 3), 0);
  EXPECT_EQ(Feed(0, 31), 1);
}

}  // namespace

}  // namespace impl
