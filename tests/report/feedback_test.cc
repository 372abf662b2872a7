// The installer's event functions as the event log sees them: durations measured on the clock,
// and the store check behind "new_install" asked once.
#include "src/report/feedback.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "src/config/global_config.h"
#include "tests/support/event_log.h"
#include "tests/support/run_program.h"

namespace report {

namespace {

using testing_support::ReadEventLog;

// Fixture for each test: a temporary machine root with the event log turned on, and a fake clock
// installed as the process clock for as long as the test runs.
class Feedback : public testing::Test {
 protected:
  // override_ is built from clock_, which is declared before it, so the clock already exists when
  // the override takes it; the event log is enabled before any event is reported.
  Feedback() : override_(clock_) { testing_support::EnableEventLog(root_); }
  // Clears the global install start time so that a start set by one test does not shift the
  // durations of the next.
  ~Feedback() override { config::GlobalConfig().install_start_time = 0; }

  testing_support::TempMachineRoot root_;
  // Starts at 3,600,123 ms so that a duration counted from the clock's zero (3600123) cannot be
  // confused with one counted from the install start (1500).
  base::FakeClock clock_{base::FakeClock::TimePoint(std::chrono::milliseconds(3600123))};
  base::ScopedClockOverride override_;
};

TEST_F(Feedback, DurationsCountFromTheInstallStartOrFromTheClocksZeroBeforeIt) {
  feedback::Params quit;
  // install_start_time is still 0 here, so this click's duration is the clock's whole reading.
  feedback::ReportDialogClick("quit_install_card", "installing_card", "confirm_btn", quit);
  // The start is stored as nanoseconds since the clock's epoch: 3,600,123 ms becomes
  // 3,600,123,000,000.
  config::GlobalConfig().install_start_time =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now().time_since_epoch()).count();
  clock_.Advance(std::chrono::milliseconds(1500));
  // Ending the installing-card exposure reports four nv_imp_end events (events 1 to 4), each 1500
  // ms after the start.
  feedback::ReportInstallingCardExposure(false);
  feedback::Params again;
  feedback::ReportDialogClick("quit_install_card", "installing_card", "confirm_btn", again);

  const auto events = ReadEventLog();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].params.at("duration_time"), "3600123") << "before the install task, the clock's own reading";
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(events[i].event, "nv_imp_end");
    EXPECT_EQ(events[i].params.at("duration_time"), "1500");
  }
  EXPECT_EQ(events[5].params.at("duration_time"), "1500");
}

TEST(FeedbackOnce, NewInstallIsWhatTheFirstEventFound) {
  if (testing_support::RanInOwnProcess()) return;
  testing_support::TempMachineRoot root;
  testing_support::EnableEventLog(root);
  bool installed = false;
  int asked = 0;
  // The check counts its calls and answers from installed, which the test changes between the two
  // events.
  feedback::SetStoreInstalledCheck([&] {
    ++asked;
    return installed;
  });
  feedback::ReportLaunchStore(false, "");
  installed = true;  // the install put the store there; the run still counts as a new install
  feedback::ReportLaunchStore(true, "tessaro://");
  const auto events = ReadEventLog();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].params.at("new_install"), "1");
  EXPECT_EQ(events[1].params.at("new_install"), "1");
  // A single call: the second event reused the answer the first one got.
  EXPECT_EQ(asked, 1);
}

}  // namespace

}  // namespace report
