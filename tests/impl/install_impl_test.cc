// The task's notification routines: the status each leaves, what the host gets, the analytics event
// and the toast; the quit's wait for a final status on the fake clock.
#include <gtest/gtest.h>

#include <future>
#include <functional>

#include "base/fake_clock.h"
#include "base/product_env.h"
#include "src/impl/install_interface.h"
#include "src/impl/install_state_publication.h"
#include "src/impl/start_toast.h"
#include "tests/impl/task_test_support.h"
#include "tests/support/event_log.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

using platform::WString;

namespace {

using namespace std::chrono_literals;
using impl_test::RecordingHost;
using impl_test::ScriptedTask;

// Each test gets a temporary machine root with the event log switched on, an engine whose app id
// is "com.example.game", the fake clock as the process clock, and a toast shower that records each
// title and text instead of showing them.
class NotificationRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    base::MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
    engine_.config.install_config.app_id = "com.example.game";
    // The lambda holds this fixture's pointer, which is why TearDown puts back a null shower
    // before the fixture goes away.
    SetToastShower([this](const WString& first, const WString& second) { toasts_.push_back({first, second}); });
  }
  void TearDown() override { SetToastShower(nullptr); }

  // Event names in the order the log holds them, read from the log that SetUp switched on.
  std::vector<std::string> EventNames() {
    std::vector<std::string> names;
    for (const auto& event : testing_support::ReadEventLog()) names.push_back(event.event);
    return names;
  }

  testing_support::TempMachineRoot root_;
  impl_test::TestEngine engine_;
  base::FakeClock clock_;
  // Declared after clock_ because members are built in declaration order and destroyed in reverse:
  // the override refers to a clock that already exists and is undone before that clock goes.
  base::ScopedClockOverride use_clock_{clock_};
  std::vector<std::pair<WString, WString>> toasts_;
};

TEST_F(NotificationRoutines, EachLeavesItsStatusAndTellsTheHost) {
  using Routine = std::function<void(ScriptedTask&)>;
  // One row per routine: the routines run first to bring the task to the stage under test, the
  // routine itself, the status it must leave and the event the host must get last.
  struct Case {
    const char* what;
    // The count given to the task; in the Installing rows the expected percent is the routine's
    // second argument over it, times 100: 1 of 3 gives 33.3, 3 of 3 and 1 of 1 give 100.
    size_t components;
    std::vector<Routine> before;
    Routine routine;
    InstStatus status;
    InstallEvent event;
  } cases[] = {
      {"start", 3, {}, &ScriptedTask::NotifyStart, kInstStatusStart, {.code = kInstStatusStart}},
      {"install start", 3, {&ScriptedTask::NotifyStart}, &ScriptedTask::NotifyInstallStart, kInstStatusInstallStart,
       {.code = kInstStatusInstallStart, .component_count = 3}},
      {"first of three", 3, {&ScriptedTask::NotifyStart, &ScriptedTask::NotifyInstallStart},
       [](ScriptedTask& t) { t.NotifyInstalling(0, 1); }, kInstStatusInstalling,
       {.code = kInstStatusInstalling, .component_type = 1, .percent = 1.0 / 3 * 100, .component_count = 3}},
      {"last of three", 3, {&ScriptedTask::NotifyInstallStart}, [](ScriptedTask& t) { t.NotifyInstalling(2, 3); },
       kInstStatusInstalling, {.code = kInstStatusInstalling, .component_type = 3, .percent = 100.0, .component_count = 3}},
      {"the one of one", 1, {&ScriptedTask::NotifyInstallStart}, [](ScriptedTask& t) { t.NotifyInstalling(0, 1); },
       kInstStatusInstalling, {.code = kInstStatusInstalling, .component_type = 1, .percent = 100.0, .component_count = 1}},
      {"install end", 1, {&ScriptedTask::NotifyInstallStart}, &ScriptedTask::NotifyInstallEnd, kInstStatusInstallEnd,
       {.code = kInstStatusInstallEnd}},
      {"complete", 1, {&ScriptedTask::NotifyInstallEnd}, &ScriptedTask::NotifyComplete, kInstStatusComplete,
       {.code = kInstStatusComplete}},
      {"error before the install stage", 1, {&ScriptedTask::NotifyStart}, &ScriptedTask::NotifyError,
       kInstStatusError, {.code = kInstStatusError}},
      {"error in the install stage", 1, {&ScriptedTask::NotifyInstallStart}, &ScriptedTask::NotifyError,
       kInstStatusError, {.code = kInstStatusError}},
      {"cancel", 1, {&ScriptedTask::NotifyStart}, &ScriptedTask::NotifyCancel, kInstStatusCancelled,
       {.code = kInstStatusCancelled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh host and task for every row, so no status or recorded call carries over from the row
    // before.
    auto host = std::make_shared<RecordingHost>();
    ScriptedTask task(host, engine_.context(), c.components);
    for (const Routine& step : c.before) step(task);
    // Counts the host's calls so far; the routine under test must bring the host's install events
    // to exactly one more than this.
    const size_t earlier = host->calls().size();
    c.routine(task);
    EXPECT_EQ(task.status(), c.status);
    auto events = host->calls_of<InstallEvent>();
    ASSERT_EQ(events.size(), earlier + 1);
    EXPECT_EQ(events.back(), c.event);
    // With a zero wait the answer is only whether the status is already final, so it must match
    // IsFinalStatus of the expected status.
    EXPECT_EQ(task.WaitForFinalStatus(0s), IsFinalStatus(c.status));
  }
}

TEST_F(NotificationRoutines, StartKeepsTheRunsStartTimeAndShowsTheToastWhenAsked) {
  auto host = std::make_shared<RecordingHost>();
  // One host for both runs, which is why two events are expected at the end, one per run.
  for (bool tips : {false, true}) {
    SCOPED_TRACE(tips);
    // Moving the clock before each run gives the two runs start times 5s apart, so a time kept
    // from the first run would fail the second.
    clock_.Advance(5s);
    ScriptedTask task(host, engine_.context(), 1);
    // Set after the task is made, as the window's choices are: the run reads them when it starts.
    engine_.config.show_install_tips = tips;
    task.NotifyStart();
    EXPECT_EQ(engine_.config.install_start_time.load(),
              static_cast<uint64_t>(std::chrono::nanoseconds(clock_.Now().time_since_epoch()).count()));
  }
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].first, u"QuillonTessaro开始下载");
  EXPECT_EQ(toasts_[0].second, u"QuillonTessaro将为您在电脑上启动手机软件，请稍候");
  EXPECT_EQ(host->calls_of<InstallEvent>().size(), 2u) << "the event goes out either way";
}

// The app id changes between the install start and the install end; each published state carries
// the app id current at the time, and these three routines yield exactly two publications.
TEST_F(NotificationRoutines, PublishedStatesFollowTheAppTheStoreNamesDuringTheRun) {
  std::vector<std::string> packages;
  SetInstallStateObserverForTesting(
      [&packages](const common::InstallerAppInstallState& state) { packages.push_back(state.pkgname); });
  // An empty weak pointer: the task runs with no host at all.
  ScriptedTask task(std::weak_ptr<IInstallNotify>(), engine_.context(), 1);
  task.NotifyStart();
  task.NotifyInstallStart();
  engine_.config.SetAppId("com.example.other");
  task.NotifyInstallEnd();
  SetInstallStateObserverForTesting(nullptr);
  EXPECT_EQ(packages, std::vector<std::string>({"com.example.game", "com.example.other"}));
}

TEST_F(NotificationRoutines, OnlyTheInstallStartIsReported) {
  ScriptedTask task(std::weak_ptr<IInstallNotify>(), engine_.context(), 2);
  task.NotifyStart();
  task.NotifyInstallStart();
  task.NotifyInstalling(0, 1);
  task.NotifyInstalling(1, 2);
  task.NotifyInstallEnd();
  task.NotifyComplete();
  std::vector<std::string> names = EventNames();
  // A whole run of two components, yet the log may hold the install-start event only once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "installer_install_start"), 1) << testing::PrintToString(names);
}

TEST_F(NotificationRoutines, AHostThatIsGoneGetsNothingWhileTheStatusMovesOn) {
  auto host = std::make_shared<RecordingHost>();
  ScriptedTask task(host, engine_.context(), 1);
  task.NotifyStart();
  std::weak_ptr<RecordingHost> watch = host;
  // The quit waits up to 3s on another thread; the fake clock never moves in this test, so only a
  // broadcast of a final status can end it with true.
  std::future<bool> quit = std::async(std::launch::async, [&] { return task.WaitForFinalStatus(3s); });
  // Makes sure the waiting thread is blocked on the fake clock before the host is dropped and the
  // error is sent.
  ASSERT_TRUE(clock_.WaitForBlocked(1));
  host.reset();
  ASSERT_TRUE(watch.expired()) << "the task holds no share of its host";
  task.NotifyError();
  EXPECT_EQ(task.status(), kInstStatusError);
  EXPECT_TRUE(quit.get()) << "the final status was broadcast";
}

TEST_F(NotificationRoutines, TheQuitsWaitEndsOnAFinalStatusOrAfterItsTime) {
  ScriptedTask task(std::weak_ptr<IInstallNotify>(), engine_.context(), 1);
  task.NotifyStart();
  std::future<bool> quit = std::async(std::launch::async, [&] { return task.WaitForFinalStatus(3s); });
  ASSERT_TRUE(clock_.WaitForBlocked(1));
  task.NotifyInstallStart();  // not final: the wait goes on
  // One millisecond short of the 3s limit; the 50ms real wait shows the quit is still blocked, and
  // the next millisecond ends it with false.
  clock_.Advance(2999ms);
  EXPECT_EQ(quit.wait_for(50ms), std::future_status::timeout);
  clock_.Advance(1ms);
  EXPECT_FALSE(quit.get());

  task.NotifyComplete();
  // Complete is final, so this returns true without the clock moving at all.
  EXPECT_TRUE(task.WaitForFinalStatus(3s)) << "a quit after the end returns at once";
}

// A host that asks the task about itself from inside the notification: the task holds none of its
// locks while the host runs.
class AskingHost : public RecordingHost {
 public:
  // Asks with a zero wait and records whether the task's status was already final when each event
  // reached the host.
  bool NotifyInstallEvent(const InstallEvent& event) override {
    if (task) answered.push_back(task->WaitForFinalStatus(0s));
    return RecordingHost::NotifyInstallEvent(event);
  }
  // Set by the test once the task exists; while null, no question is asked.
  InstallImpl* task = nullptr;
  std::vector<bool> answered;
};

TEST_F(NotificationRoutines, TheHostIsCalledOutsideTheTasksLocks) {
  auto host = std::make_shared<AskingHost>();
  ScriptedTask task(host, engine_.context(), 1);
  host->task = &task;
  std::future<void> run = std::async(std::launch::async, [&] {
    task.NotifyStart();
    task.NotifyCancel();
  });
  // A real 20s bound, so a task that blocks inside the notification fails the test instead of
  // hanging it.
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  // The start's event sees a status that is not final, the cancel's sees a final one: the status
  // is set before the host is told.
  EXPECT_EQ(host->answered, std::vector<bool>({false, true}));
}

// A task of zero components; a second SetFinished neither throws nor clears the mark.
TEST(InstallTask, SetFinishedTwiceKeepsTheMark) {
  impl_test::TestEngine engine;
  ScriptedTask task(std::weak_ptr<IInstallNotify>(), engine.context(), 0);
  EXPECT_FALSE(task.finished());
  task.SetFinished();
  EXPECT_NO_THROW(task.SetFinished());
  EXPECT_TRUE(task.finished());
}

}  // namespace

}  // namespace impl
