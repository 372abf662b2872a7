// The silent run and the quit both run modes share: how a run ends, the 3-second wait for the task
// on the fake clock, the once-only quit, the user's controls, and the completion's hand-off to the
// store.
#include <gtest/gtest.h>

#include <future>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/registry_records.h"
#include "platform/core/file_write.h"
#include "src/installed_product.h"
#include "src/report/reporter.h"
#include "src/wrapper/install_silent.h"
#include "tests/impl/task_test_support.h"
#include "tests/src/log_lines.h"
#include "tests/support/event_log.h"
#include "tests/support/run_program.h"
#include "tests/support/program_standin.h"
#include "tests/support/temp_machine_root.h"

namespace wrapper {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// A task whose Main runs the test's script; it counts the controls it gets and can be held until
// the test lets it go or until it is stopped.
class FakeTask : public impl::InstallImpl {
 public:
  using Script = std::function<void(FakeTask&)>;
  FakeTask(std::weak_ptr<impl::IInstallNotify> notify, Script script)
      : impl::InstallImpl(std::move(notify), {config::GlobalConfig(), velmora_report::Reporter::GetInstance(),
                                              base::MultiInst::Instance()}),
        script_(script) {}

  impl::InstErrorCode Main() override {
    main_calls++;
    if (script_) script_(*this);
    return impl::kInstOk;
  }
  void Stop() override {
    stops++;
    Signal(stopped_);
  }
  void Pause() override { pauses++; }
  void Resume() override { resumes++; }

  void Send(impl::InstStatus code) {
    if (impl::IsFinalStatus(code)) {
      SetFinalStatus(code);
    } else {
      SetStatus(code);
    }
    SendInstallEvent({.code = code});
  }
  // Real-time waits, bounded: a test that breaks fails instead of hanging.
  bool WaitForStop() { return Wait(stopped_); }
  bool WaitForRelease() { return Wait(released_); }
  void Release() { Signal(released_); }

  std::atomic<int> main_calls{0}, stops{0}, pauses{0}, resumes{0};

 private:
  void Signal(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
    }
    signal_.notify_all();
  }
  bool Wait(bool& flag) {
    std::unique_lock lock(mutex_);
    return signal_.wait_for(lock, 20s, [&] { return flag; });
  }

  Script script_;
  std::mutex mutex_;
  std::condition_variable signal_;
  bool stopped_ = false, released_ = false;
};

class SilentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    base::MultiInst::Instance().Init(u"Tessaro");
    base::MultiInst::Instance().SetInstallPath(u"C:\\Program Files\\Tessaro");
    testing_support::EnableEventLog(root_);
    installer::ResetInstalledProductForTesting();
    ResetQuitGuardForTesting();
    config::GConfig& config = config::GlobalConfig();
    saved_from_sdk_ = config.install_from_sdk;
    config.install_config.app_id = "com.example.game";
    config.sdk_product = "sdk";
  }
  void TearDown() override {
    config::GlobalConfig().install_from_sdk = saved_from_sdk_;
    installer::ResetInstalledProductForTesting();
  }

  // A wrapper holding a task that runs `script`.
  std::pair<std::shared_ptr<InstallSilent>, FakeTask*> MakeRun(FakeTask::Script script) {
    auto wrapper = std::make_shared<InstallSilent>();
    auto task = std::make_unique<FakeTask>(wrapper, std::move(script));
    FakeTask* raw = task.get();
    wrapper->SetInstallImpl(std::move(task));
    return {wrapper, raw};
  }

  std::vector<std::string> EventNames() {
    std::vector<std::string> names;
    for (const auto& event : testing_support::ReadEventLog()) names.push_back(event.event);
    return names;
  }
  size_t StuckReports() {
    size_t count = 0;
    for (const auto& event : testing_support::ReadEventLog()) {
      if (event.event == "nv_error" && event.params.at("error_code") == "103") ++count;
    }
    return count;
  }

  // The store's files where a store install leaves them; with `installed` also the versions that
  // make the store count as installed.
  void PutStore(bool installed) {
    testing_support::InstallProgram(kStore);
    if (!installed) return;
    platform::WriteHostFile(*platform::ToHostPath(u"C:\\Program Files\\Tessaro\\Application\\1.2.3.4\\TessaroEmulator.exe"), "");
    base::reg::SetString(base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetRegKey(0), u"Version",
                         u"1.2.3.4");
  }
  void SetStoreVersion() {
    base::reg::SetString(base::reg::Hive::kLocalMachine,
                         base::MultiInst::Instance().GetRegKey(base::kComponentApplication), u"Version", u"1.2.3.4");
  }

  static constexpr char16_t kStore[] = u"C:\\Program Files\\Tessaro\\Application\\1.2.3.4\\Tessaro.exe";
  testing_support::TempMachineRoot root_;
  impl::impl_test::ConfigScope config_;
  int saved_from_sdk_ = 0;
  // The quit's 3-second wait moves only when a test moves the clock.
  base::FakeClock clock_;
  base::ScopedClockOverride use_clock_{clock_};
};

// Main has started on the install thread.
void WaitForMain(const FakeTask* task) {
  for (int waited = 0; task->main_calls == 0 && waited < 20000; ++waited) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(task->main_calls, 1);
}

TEST_F(SilentRun, EndsWithTheTasksLastEvent) {
  struct Case {
    impl::InstStatus last;
    bool completion;
  } cases[] = {{impl::kInstStatusComplete, true},
               {impl::kInstStatusError, false},
               {impl::kInstStatusCancelled, false},
               {impl::kInstStatusAnotherInstaller, false},
               {impl::kInstStatusQuit, false}};
  config::GlobalConfig().install_config.pullup_type = 0;  // no store hand-off here
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    ResetQuitGuardForTesting();
    testing_support::EnableEventLog(root_, "events-" + std::to_string(c.last) + ".jsonl");
    // The task goes on after its event and ends only when the test lets it: Exec must have woken
    // through the event, not through the end of Main.
    auto [wrapper, task] = MakeRun([&](FakeTask& t) {
      t.Send(impl::kInstStatusStart);
      t.Send(impl::kInstStatusEnvCheckFailed);  // ignored
      t.Send(c.last);
      t.WaitForRelease();
    });
    std::future<void> exec = std::async(std::launch::async, [w = wrapper] { w->Exec(); });
    ASSERT_TRUE(task->WaitForStop()) << "the last event ends the run with the quit";
    if (!impl::IsFinalStatus(c.last)) {
      // 13 and 14 are no status of the task: its quit waits its 3 s for one.
      ASSERT_TRUE(clock_.WaitForBlocked(1));
      clock_.Advance(3s);
    }
    task->Release();
    ASSERT_EQ(exec.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(task->main_calls, 1);
    EXPECT_EQ(StuckReports(), impl::IsFinalStatus(c.last) ? 0u : 1u);
    std::vector<std::string> names = EventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "common_action"), c.completion ? 2 : 1)
        << testing::PrintToString(names);
  }
}

TEST_F(SilentRun, AnEventThatIsNotTheLastDoesNotEndTheRun) {
  auto [wrapper, task] = MakeRun([](FakeTask& t) {
    t.Send(impl::kInstStatusStart);
    t.Send(impl::kInstStatusEnvCheckConfirmed);
    t.WaitForRelease();
    t.Send(impl::kInstStatusError);
  });
  std::future<void> exec = std::async(std::launch::async, [w = wrapper] { w->Exec(); });
  EXPECT_EQ(exec.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(task->stops, 0);
  task->Release();
  EXPECT_EQ(exec.wait_for(20s), std::future_status::ready);
}

TEST_F(SilentRun, WithTheStoreInstalledOnlyTheCompletionRunsAndTheStoreIsOpened) {
  SetStoreVersion();
  PutStore(/*installed=*/true);
  config::GlobalConfig().install_config.app_id = "";  // nothing for the store to install: its window
  auto [wrapper, task] = MakeRun({});
  wrapper->Exec();
  EXPECT_EQ(task->main_calls, 0) << "no install thread";
  EXPECT_EQ(task->stops, 0) << "no quit";
  std::vector<testing_support::LoggedEvent> events = testing_support::ReadEventLog();
  std::vector<std::string> actions;
  for (const auto& event : events) {
    if (event.event == "common_action") actions.push_back(event.params.at("state"));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"start", "complete"}));
  auto runs = testing_support::WaitForProgramRuns("Tessaro.exe");
  ASSERT_EQ(runs.size(), 1u);
  const std::string url = runs[0]["argv"][4];
  EXPECT_TRUE(url.starts_with("Tessaro://client/windowActive?")) << url;
  EXPECT_NE(url.find("&silent=0&"), std::string::npos) << url;
  EXPECT_EQ(runs[0]["argv"].size(), 5u) << "pull-up type 1 is not silent";
}

// The completion hands the user over to the store by the configured protocol, the app's URL or
// the store's window; the outcome is reported with the text that was sent.
TEST_F(SilentRun, ACompletedRunLaunchesTheStore) {
  SetStoreVersion();
  PutStore(/*installed=*/false);
  struct Case {
    const char* what;
    std::function<void(config::GConfig&)> configure;
    std::string url_start;  // empty: no launch
  } cases[] = {
      {"configured protocol",
       [](config::GConfig& c) { c.install_config.client_pseudo_protocol = "Tessaro://app/x?rid=1"; },
       "Tessaro://app/x?rid=1"},
      {"an app to install", [](config::GConfig& c) {}, "Tessaro://app/callAppAutoAdaptiveEnv?"},
      {"an app the store does not pull up", [](config::GConfig& c) { c.install_config.app_pullup_type = 2; },
       "Tessaro://client/windowActive?"},
      {"pull-up type 0", [](config::GConfig& c) { c.install_config.pullup_type = 0; }, ""},
  };
  size_t launches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    impl::impl_test::ConfigScope scope;
    config::GlobalConfig().install_config.app_id = "com.example.game";
    c.configure(config::GlobalConfig());
    ResetQuitGuardForTesting();
    testing_support::EnableEventLog(root_, std::string("events-") + c.what + ".jsonl");
    auto [wrapper, task] = MakeRun([](FakeTask& t) { t.Send(impl::kInstStatusComplete); });
    wrapper->Exec();
    std::vector<testing_support::LoggedEvent> reported;
    for (const auto& event : testing_support::ReadEventLog()) {
      if (event.event == "installer_launch_store") reported.push_back(event);
    }
    if (c.url_start.empty()) {
      EXPECT_TRUE(reported.empty());
      continue;
    }
    auto runs = testing_support::WaitForProgramRuns("Tessaro.exe", ++launches);
    ASSERT_EQ(runs.size(), launches);
    const std::string url = runs.back()["argv"][4];
    EXPECT_TRUE(url.starts_with(c.url_start)) << url;
    EXPECT_EQ(runs.back()["elevated"], false);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].params.at("result"), "1");
    EXPECT_EQ(reported[0].params.at("protocol"), url);
  }
}

TEST_F(SilentRun, AFailedStoreLaunchIsReportedAndTheRunStillEnds) {
  auto [wrapper, task] = MakeRun([](FakeTask& t) { t.Send(impl::kInstStatusComplete); });
  wrapper->Exec();
  bool reported = false;
  for (const auto& event : testing_support::ReadEventLog()) {
    if (event.event == "installer_launch_store") {
      reported = true;
      EXPECT_EQ(event.params.at("result"), "0");
      EXPECT_TRUE(event.params.at("protocol").starts_with("Tessaro://app/callAppAutoAdaptiveEnv?"));
    }
  }
  EXPECT_TRUE(reported);
}

TEST_F(SilentRun, ARunStartedByTheSdkLeavesItsMark) {
  config::GlobalConfig().install_config.pullup_type = 0;
  for (int from_sdk : {0, 1}) {
    SCOPED_TRACE(from_sdk);
    ResetQuitGuardForTesting();
    config::GlobalConfig().install_from_sdk = from_sdk;
    auto [wrapper, task] = MakeRun([](FakeTask& t) { t.Send(impl::kInstStatusComplete); });
    wrapper->Exec();
    EXPECT_EQ(base::RegistryMark(u"pczqv.sdk.mark").IsSet(), from_sdk == 1);
  }
}

class WrapperQuit : public SilentRun {
 protected:
  void SetUp() override {
    SilentRun::SetUp();
    config::GlobalConfig().install_config.pullup_type = 0;
  }
};

// A stop while the task can still stop: the task cancels, the quit joins it at once, and the run
// ends through the task's last event.
TEST_F(WrapperQuit, AStopTheTaskHonoursEndsTheRunWithoutAReport) {
  auto [wrapper, task] = MakeRun([](FakeTask& t) {
    t.Send(impl::kInstStatusStart);
    t.WaitForStop();
    t.Send(impl::kInstStatusCancelled);
  });
  std::future<void> exec = std::async(std::launch::async, [w = wrapper] { w->Exec(); });
  WaitForMain(task);
  wrapper->OnUserInstallCtrl({impl::kUserCtrlStopped, "com.example.game", "sdk"});
  EXPECT_EQ(exec.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(task->stops, 1) << "Exec's own quit found the body done";
  EXPECT_EQ(StuckReports(), 0u);
}

// A stop the task does not look at (its install stage): 3 s later the quit reports the task stuck
// and lets its thread go; the run still ends with the task's last event.
TEST_F(WrapperQuit, ATaskThatDoesNotStopIsReportedStuckAfterThreeSeconds) {
  auto [wrapper, task] = MakeRun([](FakeTask& t) {
    t.Send(impl::kInstStatusInstallStart);
    t.WaitForRelease();
    t.Send(impl::kInstStatusComplete);
  });
  std::future<void> exec = std::async(std::launch::async, [w = wrapper] { w->Exec(); });
  WaitForMain(task);
  std::future<void> stop = std::async(std::launch::async, [w = wrapper] {
    w->OnUserInstallCtrl({impl::kUserCtrlStopped, "com.example.game", "sdk"});
  });
  ASSERT_TRUE(clock_.WaitForBlocked(1)) << "the quit waits on the clock";
  clock_.Advance(2999ms);
  EXPECT_EQ(stop.wait_for(50ms), std::future_status::timeout);
  clock_.Advance(1ms);
  ASSERT_EQ(stop.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(StuckReports(), 1u);
  EXPECT_EQ(exec.wait_for(50ms), std::future_status::timeout) << "Exec waits for the task's last event";
  EXPECT_TRUE(wrapper->TaskStillRunning());
  EXPECT_TRUE(wrapper->TaskGivenUpUnfinished()) << "a run that ended now would have failed";

  task->Release();
  EXPECT_EQ(exec.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(task->stops, 1);
  EXPECT_EQ(StuckReports(), 1u) << "Exec's quit does not run the body again";
  EXPECT_FALSE(wrapper->TaskGivenUpUnfinished()) << "the task reached its end after all";
}

// Taking back a first install: the uninstaller starts only once the task has stopped, and never
// under a task that would not stop.
class RollBack : public WrapperQuit {
 protected:
  // A run whose task the test starts as the window's install button does.
  class StartableRun : public InstallSilent {
   public:
    using InstallWrapper::StartInstallTask;
  };

  void SetUp() override {
    WrapperQuit::SetUp();
    testing_support::InstallProgram(kUninstaller);
  }
  std::pair<std::shared_ptr<StartableRun>, FakeTask*> MakeStartedRun(FakeTask::Script script) {
    auto wrapper = std::make_shared<StartableRun>();
    auto task = std::make_unique<FakeTask>(wrapper, std::move(script));
    FakeTask* raw = task.get();
    wrapper->SetInstallImpl(std::move(task));
    EXPECT_TRUE(wrapper->StartInstallTask());
    WaitForMain(raw);
    return {wrapper, raw};
  }
  static std::vector<json> UninstallRuns(std::chrono::milliseconds wait) {
    return testing_support::WaitForProgramRuns("Uninstall.exe", 1, static_cast<int>(wait.count()));
  }
  static constexpr char16_t kUninstaller[] = u"C:\\Program Files\\Tessaro\\Application\\Uninstall.exe";
};

TEST_F(RollBack, TheUninstallerWaitsForTheTaskToStop) {
  auto [wrapper, task] = MakeStartedRun([](FakeTask& t) {
    t.Send(impl::kInstStatusDownloading);
    t.WaitForStop();
    t.WaitForRelease();  // a stop that takes a while
    t.Send(impl::kInstStatusCancelled);
  });
  std::future<void> rollback = std::async(std::launch::async, [w = wrapper] { w->RollBack(); });
  ASSERT_TRUE(task->WaitForStop());
  ASSERT_TRUE(clock_.WaitForBlocked(1)) << "the quit waits for the task";
  EXPECT_TRUE(UninstallRuns(300ms).empty()) << "nothing is uninstalled while the task runs";
  task->Release();
  ASSERT_EQ(rollback.wait_for(20s), std::future_status::ready);
  std::vector<json> runs = UninstallRuns(20s);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"C:\\Program Files\\Tessaro\\Application\\Uninstall.exe", "--cancel-install", "1",
                                   "--force-uninstall", "1"}));
  EXPECT_FALSE(wrapper->TaskStillRunning());
}

TEST_F(RollBack, ATaskThatWouldNotStopKeepsTheUninstallerAway) {
  auto [wrapper, task] = MakeStartedRun([](FakeTask& t) {
    t.Send(impl::kInstStatusInstallStart);
    t.WaitForRelease();
    t.Send(impl::kInstStatusComplete);
  });
  std::future<void> rollback = std::async(std::launch::async, [w = wrapper] { w->RollBack(); });
  ASSERT_TRUE(clock_.WaitForBlocked(1));
  clock_.Advance(3s);
  ASSERT_EQ(rollback.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(StuckReports(), 1u);
  EXPECT_TRUE(wrapper->TaskGivenUpUnfinished());
  task->Release();
  EXPECT_TRUE(UninstallRuns(300ms).empty());
  // The let-go thread ends on its own before the test's objects go.
  for (int waited = 0; wrapper->TaskStillRunning() && waited < 20000; ++waited) std::this_thread::sleep_for(1ms);
}

// The body runs once per process: a quit that comes while it runs waits for it, a later one
// returns at once; a second wrapper's quit counts too.
TEST_F(WrapperQuit, TheBodyRunsOncePerProcess) {
  auto [wrapper, task] = MakeRun([](FakeTask& t) { t.WaitForRelease(); });
  std::future<void> exec = std::async(std::launch::async, [w = wrapper] { w->Exec(); });
  WaitForMain(task);
  std::future<void> first = std::async(std::launch::async, [w = wrapper] { w->Quit(); });
  ASSERT_TRUE(clock_.WaitForBlocked(1));
  std::future<void> second = std::async(std::launch::async, [w = wrapper] { w->Quit(); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "waits for the running body";
  clock_.Advance(3s);
  EXPECT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(second.wait_for(20s), std::future_status::ready);

  auto [other, other_task] = MakeRun({});
  other->Quit();
  EXPECT_EQ(other_task->stops, 0) << "another run mode's quit finds the body done";
  EXPECT_EQ(task->stops, 1);
  EXPECT_EQ(StuckReports(), 1u);

  task->Release();
  // Main returned without a last event: Exec does not wait for one that cannot come.
  EXPECT_EQ(exec.wait_for(20s), std::future_status::ready);
}

TEST_F(WrapperQuit, AQuitAfterTheTaskEndedJoinsAtOnce) {
  auto [wrapper, task] = MakeRun([](FakeTask& t) { t.Send(impl::kInstStatusComplete); });
  wrapper->Exec();
  EXPECT_EQ(clock_.BlockedCount(), 0u);
  EXPECT_EQ(task->stops, 1);
  EXPECT_EQ(StuckReports(), 0u);
}

TEST_F(SilentRun, UserControlsApplyOnlyToTheConfiguredAppAndSource) {
  struct Case {
    const char* what;
    impl::InstallCtrl ctrl;
    int resumes, pauses, stops;
  } cases[] = {
      {"resume", {0, "com.example.game", "sdk"}, 1, 0, 0},
      {"pause", {1, "com.example.game", "sdk"}, 0, 1, 0},
      {"stop", {2, "com.example.game", "sdk"}, 0, 0, 1},
      {"another app", {1, "com.other.game", "sdk"}, 0, 0, 0},
      {"another source, same app", {2, "com.example.game", "other"}, 0, 0, 0},
      {"no source", {2, "com.example.game", std::nullopt}, 0, 0, 0},
      {"letter case counts", {1, "COM.example.game", "sdk"}, 0, 0, 0},
      {"unknown code", {7, "com.example.game", "sdk"}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetQuitGuardForTesting();
    auto [wrapper, task] = MakeRun({});
    wrapper->OnUserInstallCtrl(c.ctrl);
    EXPECT_EQ(task->resumes, c.resumes);
    EXPECT_EQ(task->pauses, c.pauses);
    EXPECT_EQ(task->stops, c.stops);
  }
  // Absent texts match empty configured ones; without a task nothing happens.
  config::GlobalConfig().install_config.app_id = "";
  config::GlobalConfig().sdk_product = "";
  auto [wrapper, task] = MakeRun({});
  wrapper->OnUserInstallCtrl({1, std::nullopt, std::nullopt});
  EXPECT_EQ(task->pauses, 1);
  InstallSilent without_task;
  without_task.OnUserInstallCtrl({2, std::nullopt, std::nullopt});
  EXPECT_FALSE(without_task.exiting());
}

}  // namespace

namespace {

// The run's own lines for the user's controls and the quit, in a process of its own (one logger).
TEST(WrapperLog, ControlsAndQuitLogTheirLines) {
  if (testing_support::ChildMark() == "wrapper-log") {
    base::MultiInst::Instance().Init(u"Tessaro");
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    impl::impl_test::ConfigScope config;
    config::GlobalConfig().install_config.app_id = "com.example.game";
    config::GlobalConfig().sdk_product = "sdk";
    config::GlobalConfig().install_config.pullup_type = 0;
    base::FakeClock clock;
    base::ScopedClockOverride use_clock(clock);
    for (bool stuck : {false, true}) {
      ResetQuitGuardForTesting();
      auto wrapper = std::make_shared<InstallSilent>();
      auto task = std::make_unique<FakeTask>(wrapper, [stuck](FakeTask& t) {
        // The stuck task does not look at the stop.
        stuck ? t.WaitForRelease() : t.WaitForStop();
        t.Send(stuck ? impl::kInstStatusComplete : impl::kInstStatusCancelled);
      });
      FakeTask* raw = task.get();
      wrapper->SetInstallImpl(std::move(task));
      std::future<void> exec = std::async(std::launch::async, [wrapper] { wrapper->Exec(); });
      WaitForMain(raw);
      wrapper->OnUserInstallCtrl({1, "com.example.game", "sdk"});
      wrapper->OnUserInstallCtrl({0, "com.example.game", "sdk"});
      wrapper->OnUserInstallCtrl({1, "com.example.game", "other"});
      std::future<void> stop = std::async(std::launch::async, [wrapper] {
        wrapper->OnUserInstallCtrl({2, "com.example.game", "sdk"});
      });
      if (stuck) {
        if (!clock.WaitForBlocked(1)) std::abort();
        clock.Advance(3s);
      }
      stop.get();
      raw->Release();
      exec.get();
    }
    base::Logger::Instance().Close();
    return;
  }
  testing_support::TempMachineRoot root;
  testing_support::ProgramRun run =
      testing_support::RunTestInChild("WrapperLog.ControlsAndQuitLogTheirLines", "wrapper-log");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  std::vector<std::pair<std::string, std::string>> lines;
  for (auto& line : testing_support::ReadLogLines()) {
    if (line.first == "OnUserInstallCtrl" || line.first == "Quit") lines.push_back(std::move(line));
  }
  using Line = std::pair<std::string, std::string>;
  const std::vector<Line> one_run_head = {{"OnUserInstallCtrl", "[user-ctrl] pause"},
                                          {"OnUserInstallCtrl", "[user-ctrl] resume"}};
  std::vector<Line> expected = one_run_head;
  expected.insert(expected.end(), {{"Quit", "install_task exit, thread ended"}, {"OnUserInstallCtrl", "[user-ctrl] stop"}});
  expected.insert(expected.end(), one_run_head.begin(), one_run_head.end());
  expected.insert(expected.end(), {{"Quit", "install_task exit stuck"}, {"OnUserInstallCtrl", "[user-ctrl] stop"}});
  EXPECT_EQ(lines, expected);
}

}  // namespace

}  // namespace wrapper
