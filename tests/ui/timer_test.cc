// Timers on controls, run by the headless windows' virtual clock: periods, the minimum, several
// timers in time order, killing, restarting, timers of windows that go, and moves of the clock too
// far to step through.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "ui/virtual_clock.h"

namespace {

using namespace std::chrono_literals;

const char kTimerSkin[] =
    R"(<Window size="200,100"><Label name="a" height="20"/><Label name="b" height="20" visible="false"/><Label name="c"/></Window>)";

// (timer id, virtual time since the test began) of each "timer" notification.
struct Tick {
  uint32_t id;
  int64_t at;
  bool operator==(const Tick&) const = default;
};
void PrintTo(const Tick& tick, std::ostream* out) { *out << "timer " << tick.id << " at " << tick.at; }

class Timers : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_.Create(0, u"Timers", {}));
    start_ = ui::virtual_clock::NowMs();
    window_.on_notify = [this](ui::Notification& n) {
      if (n.type == ui::kNotifyTimer) ticks_.push_back({n.timer_id, ui::virtual_clock::NowMs() - start_});
    };
  }
  ui::Control* Control(const char* name) { return window_.FindControl(name); }
  bool Advance(std::chrono::milliseconds by) { return ui::KitDriver().AdvanceClock(by); }

  ui_test::HeadlessRoot root_{{{"window.xml", kTimerSkin}}};
  ui_test::TestWindow window_;
  int64_t start_ = 0;
  std::vector<Tick> ticks_;
};

TEST_F(Timers, RunInTimeOrderOnTheVirtualClock) {
  ASSERT_TRUE(window_.SetTimer(Control("a"), 1, 30));
  ASSERT_TRUE(window_.SetTimer(Control("b"), 2, 20));  // a hidden control's timer runs too
  ASSERT_TRUE(window_.SetTimer(Control("c"), 3, 50));
  ASSERT_TRUE(Advance(19ms));
  EXPECT_TRUE(ticks_.empty());
  ASSERT_TRUE(Advance(41ms));
  EXPECT_EQ(ticks_, (std::vector<Tick>{{2, 20}, {1, 30}, {2, 40}, {3, 50}, {1, 60}, {2, 60}}));
  EXPECT_EQ(window_.notes.front().sender, "b");
  EXPECT_EQ(ui::virtual_clock::NowMs() - start_, 60);
}

TEST_F(Timers, AZeroPeriodBecomesTheMinimum) {
  ASSERT_TRUE(window_.SetTimer(Control("a"), 7, 0));
  ASSERT_TRUE(window_.SetTimer(Control("b"), 8, 3));
  ASSERT_TRUE(Advance(9ms));
  EXPECT_TRUE(ticks_.empty());
  ASSERT_TRUE(Advance(11ms));
  EXPECT_EQ(ticks_, (std::vector<Tick>{{7, 10}, {8, 10}, {7, 20}, {8, 20}}));
}

TEST_F(Timers, KilledRestartedAndOneShotTimers) {
  ASSERT_TRUE(window_.SetTimer(Control("a"), 1, 10));
  ASSERT_TRUE(window_.SetTimer(Control("b"), 1, 10));  // the same id on another control is another timer
  // The unlock timer's shape: its handler kills it, so it runs once.
  ASSERT_TRUE(window_.SetTimer(Control("c"), 101010, 25));
  window_.on_notify = [this](ui::Notification& n) {
    if (n.type != ui::kNotifyTimer) return;
    ticks_.push_back({n.timer_id, ui::virtual_clock::NowMs() - start_});
    if (n.timer_id == 101010) window_.KillTimer(n.sender, n.timer_id);
  };
  ASSERT_TRUE(Advance(10ms));
  window_.KillTimer(Control("b"), 1);
  ASSERT_TRUE(Advance(5ms));
  ASSERT_TRUE(window_.SetTimer(Control("a"), 1, 10));  // restarted: next due at 25, not 20
  ASSERT_TRUE(Advance(85ms));
  // At 25 the one-shot timer, set first, goes before the restarted one.
  const std::vector<Tick> expected{{1, 10}, {1, 10}, {101010, 25}, {1, 25}, {1, 35}, {1, 45}, {1, 55},
                                   {1, 65}, {1, 75}, {1, 85}, {1, 95}};
  EXPECT_EQ(ticks_, expected);
  // A control of another window, or none, takes no timer.
  ui_test::TestWindow other;
  ASSERT_TRUE(other.Create(0, u"Other", {}));
  EXPECT_FALSE(window_.SetTimer(other.FindControl("a"), 5, 10));
  EXPECT_FALSE(window_.SetTimer(nullptr, 5, 10));
}

TEST_F(Timers, AWindowsTimersEndWithIt) {
  ASSERT_TRUE(window_.SetTimer(Control("a"), 1, 10));
  window_.Destroy();
  ASSERT_TRUE(Advance(100ms));
  EXPECT_TRUE(ticks_.empty());
  EXPECT_FALSE(window_.SetTimer(Control("a"), 1, 10));
}

TEST_F(Timers, RunOnTheirWindowsOwnThreadWhileItsLoopRuns) {
  // A window of another UI thread: the clock is moved from here, the timers run there.
  std::thread::id ran_on;
  std::thread ui_thread([&] {
    ui_test::TestWindow window("window.xml", "timer_thread_window");
    ASSERT_TRUE(window.Create(0, u"Thread", {}));
    window.on_notify = [&](ui::Notification& n) {
      if (n.type != ui::kNotifyTimer) return;
      ran_on = std::this_thread::get_id();
      window.Close(n.timer_id);
    };
    window.SetTimer(window.FindControl("a"), 42, 5000);
    EXPECT_EQ(window.ShowModal(), 42);
  });
  ASSERT_NE(ui_test::WaitForWindow("timer_thread_window"), 0u);
  ASSERT_TRUE(Advance(5000ms));
  ui_thread.join();
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// How often each timer ran. A timer that runs past the kit's bound is killed, so a clock that steps
// through every period ends soon and shows its fault as a count.
struct RunCounts {
  explicit RunCounts(ui_test::TestWindow& window) {
    window.on_notify = [this, &window](ui::Notification& n) {
      if (n.type != ui::kNotifyTimer) return;
      if (++runs[n.timer_id] > ui::virtual_clock::kMaxRunsPerAdvance + 1) window.KillTimer(n.sender, n.timer_id);
    };
  }
  std::map<uint32_t, int> runs;
};

TEST_F(Timers, AFarMoveRunsEachTimerABoundedNumberOfTimesAndKeepsItsPhase) {
  RunCounts counts(window_);
  ASSERT_TRUE(window_.SetTimer(Control("a"), 1, 10));
  ASSERT_TRUE(window_.SetTimer(Control("b"), 2, 5000));
  constexpr int64_t kFar = 1'000'000'000'000;  // 10^12 ms: 10^11 periods of timer 1
  ASSERT_TRUE(Advance(std::chrono::milliseconds(kFar)));
  EXPECT_EQ(ui::virtual_clock::NowMs() - start_, kFar);
  const int bound = ui::virtual_clock::kMaxRunsPerAdvance;
  EXPECT_EQ(counts.runs, (std::map<uint32_t, int>{{1, bound}, {2, bound}}));
  // The periods past the bound were dropped, not shifted: each timer is next due on its own beat.
  counts.runs.clear();
  ASSERT_TRUE(Advance(9ms));
  EXPECT_TRUE(counts.runs.empty());
  ASSERT_TRUE(Advance(1ms));
  EXPECT_EQ(counts.runs, (std::map<uint32_t, int>{{1, 1}}));
  window_.KillTimer(Control("a"), 1);
  ASSERT_TRUE(Advance(4989ms));
  EXPECT_EQ(counts.runs, (std::map<uint32_t, int>{{1, 1}}));
  ASSERT_TRUE(Advance(1ms));
  EXPECT_EQ(counts.runs, (std::map<uint32_t, int>{{1, 1}, {2, 1}}));
}

// The clock is the process's: once at its end it stays there, so this runs in a process of its own.
TEST(VirtualClock, StopsAtItsLatestTimeInsteadOfOverflowing) {
  if (testing_support::RanInOwnProcess()) return;
  ui_test::HeadlessRoot root{{{"window.xml", kTimerSkin}}};
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Clock", {}));
  RunCounts counts(window);
  ASSERT_TRUE(window.SetTimer(window.FindControl("a"), 1, 10));
  ASSERT_TRUE(window.SetTimer(window.FindControl("b"), 2, UINT32_MAX));  // the longest period
  ASSERT_TRUE(ui::KitDriver().AdvanceClock(1ms));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ui::KitDriver().AdvanceClock(std::chrono::milliseconds::max()));
    EXPECT_EQ(ui::virtual_clock::NowMs(), ui::kLatestTimerTimeMs);
  }
  const int bound = ui::virtual_clock::kMaxRunsPerAdvance;
  EXPECT_EQ(counts.runs, (std::map<uint32_t, int>{{1, bound}, {2, bound}}));
  // A timer set at the end of time is due past it, and never runs.
  ASSERT_TRUE(window.SetTimer(window.FindControl("c"), 3, UINT32_MAX));
  ASSERT_TRUE(ui::KitDriver().AdvanceClock(std::chrono::milliseconds::max()));
  EXPECT_EQ(ui::virtual_clock::NowMs(), ui::kLatestTimerTimeMs);
  EXPECT_EQ(counts.runs.count(3), 0u);
}

}  // namespace
