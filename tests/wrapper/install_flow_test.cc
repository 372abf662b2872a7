// How the window follows the install: what the task's events, the store's app-install states, its
// new parameters and the environment check's verdicts make the window show and do, on a view that
// records every call in order.
#include "src/wrapper/install_flow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/core/file_write.h"
#include "platform/core/host_path.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/tool/auto_continue_install.h"
#include "tests/support/event_log.h"
#include "tests/support/temp_machine_root.h"

namespace wrapper {

namespace {

using platform::WString;

// Every call the flow makes on the window, as one line each.
class RecordingView : public InstallView {
 public:
  // Factor the flow applies to engine progress. At 0.18, a 50 % download shows as 9.00 % with bar
  // 9, and an install without a component shows bar 18 (0.18 × 100). The store's app progress then
  // fills the part above it: 18 + 0.5 × 82 = 59.
  double scale = 1.0;
  bool visible = true;
  // Tests compare the whole vector, so both the order and the absence of a call are checked.
  std::vector<std::string> calls;
  // Whole specs are kept so tests can check title, content and buttons, not only the card name.
  std::vector<MessageBoxSpec> boxes;
  // Events the flow queues to the window instead of handling at once; tests feed them back into
  // OnInstallCtrl, as the window's queue would.
  std::vector<impl::InstallEvent> posted_events;
  // Completion cards the flow's threads asked for through the window's queue, not yet shown.
  std::shared_ptr<int> completion_posts = std::make_shared<int>(0);

  double progress_scale() const override { return scale; }
  // Action word and display name are what the expected texts such as Game安装失败 and 正在下载Game are
  // built from in these cases.
  WString action_word() const override { return u"安装"; }
  WString display_name() const override { return u"Game"; }
  // The bar is recorded only when given, so a line without " bar N" means the flow left the bar
  // untouched.
  void ShowProgress(const WString& text, std::optional<int> bar) override {
    calls.push_back("progress " + base::WideToUtf8(text) + (bar ? " bar " + std::to_string(*bar) : ""));
  }
  void ShowFailure(const WString& text) override { calls.push_back("red " + base::WideToUtf8(text)); }
  void SetCloseDisabled(bool disabled) override { calls.push_back(disabled ? "close locked" : "close free"); }
  void ShowMessageBox(const MessageBoxSpec& box) override {
    boxes.push_back(box);
    calls.push_back("box " + box.card);
  }
  void Quit() override { calls.push_back("quit"); }
  void AskClose() override { calls.push_back("ask close"); }
  void LaunchAndQuit() override { calls.push_back("launch and quit"); }
  void RollBack() override { calls.push_back("roll back"); }
  void ShowCompletionCard() override { calls.push_back("completion card"); }
  // Parameter changes are taken only while this reports false; the default true makes a fresh view
  // count as shown.
  bool IsVisible() const override { return visible; }
  void SetVisible(bool v) override {
    visible = v;
    calls.push_back(v ? "shown" : "hidden");
  }
  // Reads the global app id at call time, so the record shows whether the flow stored the new id
  // before asking for its details.
  void RefetchAppDetails() override {
    calls.push_back("fetch details of " + config::GlobalConfig().install_config.app_id.value_or(""));
  }
  // The lambda holds its own copy of the shared counter, so it can still count after the view is
  // gone. It only counts and never calls ShowCompletionCard, which is how a test tells a queued
  // completion from a direct one.
  std::function<void()> CompletionCardPoster() override {
    return [posts = completion_posts] { ++*posts; };
  }
  void PostInstallEvent(const impl::InstallEvent& event) override { posted_events.push_back(event); }
};

// The threads the hand-over would start, counted and held by the test.
struct FakeThreads {
  // Number of env polls started; 0 proves the flow never waited for a verdict.
  int polls = 0;
  // The running flag the flow passed to the poll, kept for the test to check.
  std::optional<bool> store_was_running;
  // Kept so a test can fire the poll's verdict by hand, as its time-out would.
  tool::CheckEnvironmentThread::StatusNotify poll_notify;
  // One callback per client watch started; calling one acts as the store's client going away.
  std::vector<std::function<void()>> client_watches;

  // The lambdas capture this, so these FakeThreads must outlive every flow given the result. Each
  // test declares them before the flow for that reason.
  InstallFlow::Threads Make() {
    return {.start_env_poll =
                [this](bool running, tool::CheckEnvironmentThread::StatusNotify notify) {
                  ++polls;
                  store_was_running = running;
                  poll_notify = notify;
                  // A poll that finds the check working each time: it only ends on its stop.
                  return std::make_unique<tool::CheckEnvironmentThread>(
                      true, [](int32_t) {}, tool::StoreChecks{[] { return true; }, [] { return true; }});
                },
            .start_client_watch =
                [this](std::function<void()> on_gone) {
                  client_watches.push_back(std::move(on_gone));
                  // Reports the watch as started.
                  return true;
                }};
  }
};

// Members are initialised before SetUp runs, so the saved_ values hold the global config as it was
// before the test. TearDown writes them back, so one test's settings never reach the next.
class InstallFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product name and install path decide the registry keys and folders InstallStore writes.
    base::MultiInst::Instance().Init(u"Tessaro");
    base::MultiInst::Instance().SetInstallPath(u"C:\\Program Files\\Tessaro");
    // Clears the cached installed-product state, so a store from an earlier test does not count.
    installer::ResetInstalledProductForTesting();
    config::GConfig& config = config::GlobalConfig();
    config.install_config.app_id = "com.example.game";
    config.install_config.app_type = 0;
    config.install_config.pullup_type = 0;
    config.install_config.create_desktop_link = 0;
    config.install_config.create_start_menu_link = 0;
    config.install_config.client_pseudo_protocol = "";
    // No env test and no rollback unless a test sets them.
    config.ctrl_flags = 0;
    // The exit code is what failure texts show in brackets, e.g. 安装失败，请重试[5].
    config.exit_code = 0;
    config.install_ui = 0;
    config.sdk_product = "";
    config.auto_continue_count = 0;
  }
  // Restores install_source and from_source too; tests set them although SetUp leaves them alone.
  void TearDown() override {
    config::GConfig& config = config::GlobalConfig();
    config.install_config = saved_config_;
    config.ctrl_flags = saved_flags_;
    config.exit_code = saved_exit_code_;
    config.install_ui = saved_install_ui_;
    config.sdk_product = saved_sdk_product_;
    config.auto_continue_count = saved_count_;
    config.install_source = saved_install_source_;
    config.from_source = saved_from_source_;
    // Drops the cached store state again, so it does not outlive this test's machine root.
    installer::ResetInstalledProductForTesting();
  }

  // The store in place with its versions, so that it counts as installed.
  void InstallStore(const WString& version) {
    // The Windows path mapped into the temporary machine root; the optional is dereferenced
    // without a check.
    const std::filesystem::path folder = *platform::ToHostPath(u"C:\\Program Files\\Tessaro\\Application\\1.2.3.4");
    std::filesystem::create_directories(folder);
    // Empty files are enough: only their presence is needed.
    platform::WriteHostFile(folder / "TessaroEmulator.exe", "");
    platform::WriteHostFile(folder / "Tessaro.exe", "");
    base::reg::SetString(base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetRegKey(0), u"Version", version);
    // The application component's version names the folder made above.
    base::reg::SetString(base::reg::Hive::kLocalMachine,
                         base::MultiInst::Instance().GetRegKey(base::kComponentApplication), u"Version", u"1.2.3.4");
    // The cache must be reset before the check, or the earlier "not installed" answer would stand.
    // The ASSERT ends only this helper, not the calling test.
    installer::ResetInstalledProductForTesting();
    ASSERT_TRUE(installer::IsZqvInstalled());
  }

  // Declared first, so the temporary machine root exists before the view and flow and goes last.
  testing_support::TempMachineRoot root_;
  RecordingView view_;
  FakeThreads threads_;
  // Each saved_ value is read here, at fixture construction, before SetUp overwrites the global.
  config::InstallConfig saved_config_ = config::GlobalConfig().install_config;
  uint32_t saved_flags_ = config::GlobalConfig().ctrl_flags;
  int saved_exit_code_ = config::GlobalConfig().exit_code;
  int saved_install_ui_ = config::GlobalConfig().install_ui;
  std::string saved_sdk_product_ = config::GlobalConfig().sdk_product;
  int saved_count_ = config::GlobalConfig().auto_continue_count;
  std::string saved_install_source_ = config::GlobalConfig().install_source;
  std::string saved_from_source_ = config::GlobalConfig().from_source;
};

using Calls = std::vector<std::string>;

TEST_F(InstallFlowTest, TheEnginesProgressOnTheLine) {
  struct Case {
    double scale;
    impl::InstallEvent event;
    Calls calls;
  } cases[] = {
      {0.18,
       {.code = impl::kInstStatusDownloading, .component_type = 1, .percent = 50},
       {"progress 9.00% 正在下载Tessaro组件，请稍候... bar 9"}},
      {1.0,
       {.code = impl::kInstStatusDownloading, .component_type = 1, .percent = 50},
       {"progress 50.00% 正在下载Tessaro组件，请稍候... bar 50"}},
      {1.0,
       {.code = impl::kInstStatusDownloading, .component_type = 12},
       {"progress 0.00% 正在下载Ulvar引擎，请稍候... bar 0"}},
      {1.0,
       {.code = impl::kInstStatusDownloading, .component_type = 42, .percent = 33.333},
       {"progress 33.33% 正在下载，请稍候... bar 33"}},
      {1.0,
       {.code = impl::kInstStatusDownloading, .percent = 99.999},
       {"progress 100.00% 正在下载Tessaro组件，请稍候... bar 99"}},
      {0.18, {.code = impl::kInstStatusInstalling}, {"progress 正在准备所需环境 bar 18"}},
      {1.0,
       {.code = impl::kInstStatusInstalling, .component_type = 2},
       {"progress 正在安装虚拟化组件，请稍候... bar 100"}},
      {1.0, {.code = impl::kInstStatusInstallStart}, {"close locked"}},
      {1.0, {.code = impl::kInstStatusInstallEnd}, {"close free"}},
      {1.0, {.code = impl::kInstStatusStart}, {}},
      {1.0, {.code = impl::kInstStatusDownloadComplete}, {}},
      {1.0, {.code = impl::kInstStatusQuit}, {"quit"}},
  };
  // Each case gets a fresh view, so its calls come from that one event alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.event.code << " at scale " << c.scale);
    RecordingView view;
    view.scale = c.scale;
    InstallFlow flow(view, threads_.Make());
    flow.OnInstallCtrl(c.event);
    EXPECT_EQ(view.calls, c.calls);
  }
}

// The exit code picks the text. 1, 2 and 7 read as a network failure, even on a cancel; 5, 6 and
// 105 ask for a retry. install_ui 1 turns code 2 into the download-retry text.
TEST_F(InstallFlowTest, FailureTextByResultCodeAndPage) {
  struct Case {
    int result;
    int install_ui;
    impl::InstStatus code;
    std::string text;
  } cases[] = {
      {2, 0, impl::kInstStatusError, "网络下载失败，请检查网络后重新安装[2]"},
      {1, 0, impl::kInstStatusError, "网络下载失败，请检查网络后重新安装[1]"},
      {7, 0, impl::kInstStatusCancelled, "网络下载失败，请检查网络后重新安装[7]"},
      {6, 0, impl::kInstStatusError, "安装失败，请重试[6]"},
      {5, 0, impl::kInstStatusError, "安装失败，请重试[5]"},
      {105, 0, impl::kInstStatusError, "安装失败，请重试[105]"},
      {2, 1, impl::kInstStatusError, "安装失败，请重新尝试下载[2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The flow reads the exit code and page from the global config when the event comes, so
    // setting them before the event is enough.
    config::GlobalConfig().exit_code = c.result;
    config::GlobalConfig().install_ui = c.install_ui;
    RecordingView view;
    InstallFlow flow(view, threads_.Make());
    flow.OnInstallCtrl({.code = c.code});
    // Without rollback the window stays, for the user to close.
    EXPECT_EQ(view.calls, Calls({"close free", "red " + c.text}));
  }
}

// With rollback asked for and no store installed before, a failure frees the close button, shows
// the red line and the box, then rolls back and only then quits. This holds for both Error and
// Cancelled.
TEST_F(InstallFlowTest, AFailedFirstInstallIsRolledBackAfterTheBoxAndBeforeTheQuit) {
  config::GlobalConfig().exit_code = 5;
  config::GlobalConfig().ctrl_flags = config::kCtrlRollbackFirstInstall;
  for (impl::InstStatus code : {impl::kInstStatusError, impl::kInstStatusCancelled}) {
    RecordingView view;
    InstallFlow flow(view, threads_.Make());
    flow.OnInstallCtrl({.code = code});
    EXPECT_EQ(view.calls, Calls({"close free", "red 安装失败，请重试[5]", "box install_failed_card", "roll back", "quit"}));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0], (MessageBoxSpec{.card = "install_failed_card",
                                             .title = u"Game安装失败",
                                             .content = u"请重新安装",
                                             .confirm = u"取消安装"}));
  }

  // The store that was there before is never taken back.
  InstallStore(u"3.1.0.0");
  // view_ has had no calls yet in this test; the loop above used its own views.
  InstallFlow flow(view_, threads_.Make());
  flow.OnInstallCtrl({.code = impl::kInstStatusError});
  EXPECT_EQ(view_.calls, Calls({"close free", "red 安装失败，请重试[5]"}));
}

// Another installer: only a box, not over the window, then a quit, with no close-button change.
// sdk_product "Tarnvik" picks the engine wording; any other product gets the generic one.
TEST_F(InstallFlowTest, AnotherInstallerRunning) {
  for (const char* product : {"Tarnvik", "other"}) {
    config::GlobalConfig().sdk_product = product;
    RecordingView view;
    InstallFlow flow(view, threads_.Make());
    flow.OnInstallCtrl({.code = impl::kInstStatusAnotherInstaller});
    EXPECT_EQ(view.calls, Calls({"box existing_install_card", "quit"}));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_FALSE(view.boxes[0].over_window);
    const bool engine = std::string(product) == "Tarnvik";
    EXPECT_EQ(view.boxes[0].title, engine ? u"提示" : u"下载提示");
    EXPECT_EQ(view.boxes[0].content, engine ? u"检测到Lumora引擎已在运行中，请稍候" : u"检测到有另一安装进程运行中。");
  }
}

// The store checks the device: each verdict's outcome, on a first install that rolls back and on a
// machine whose store was there.
TEST_F(InstallFlowTest, EnvironmentCheckVerdicts) {
  // Per case: whether a store is in place, the verdict, an optional message, the expected calls,
  // and how many client watches the verdict starts.
  struct Case {
    std::string name;
    bool store_installed;
    impl::InstStatus verdict;
    const char* message;  // none when null
    Calls calls;
    size_t client_watches;
  } cases[] = {
      {"confirmed", false, impl::kInstStatusEnvCheckConfirmed, nullptr, {}, 1},
      {"cancelled, store there",
       true,
       impl::kInstStatusEnvCheckCancelled,
       nullptr,
       {"box check_env_cancel_card", "quit"},
       0},
      {"cancelled, first install", false, impl::kInstStatusEnvCheckCancelled, nullptr, {"roll back", "quit"}, 0},
      {"timed out, first install",
       false,
       impl::kInstStatusEnvCheckFailed,
       nullptr,
       {"box check_env_failed_card", "roll back", "quit"},
       0},
      {"unsupported, store there",
       true,
       impl::kInstStatusEnvCheckFailedWithMessage,
       "X",
       {"box check_env_failed_card", "quit"},
       0},
  };
  // Order matters: a "store there" case is followed by a first install, which works only because
  // the end of each loop deletes the version key and resets the cache.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.store_installed) InstallStore(u"3.1.0.0");
    // Both flags: the verdict was asked for, and a first install rolls back.
    config::GlobalConfig().ctrl_flags = config::kCtrlRequestEnvTest | config::kCtrlRollbackFirstInstall;
    RecordingView view;
    // Local threads, so the client-watch count belongs to this case alone.
    FakeThreads threads;
    InstallFlow flow(view, threads.Make());
    impl::InstallEvent verdict{.code = c.verdict};
    if (c.message) verdict.message = c.message;
    flow.OnInstallCtrl(verdict);
    EXPECT_EQ(view.calls, c.calls);
    EXPECT_EQ(threads.client_watches.size(), c.client_watches);
    // Only a confirmed verdict leaves the hand-off to the store pending.
    EXPECT_EQ(flow.store_handoff_pending(), c.verdict == impl::kInstStatusEnvCheckConfirmed);
    // This test relies on Failed and FailedWithMessage ranking at or above
    // kInstStatusEnvCheckFailed, and Confirmed and Cancelled below it.
    if (c.verdict >= impl::kInstStatusEnvCheckFailed) {
      ASSERT_EQ(view.boxes.size(), 1u);
      // A verdict's message replaces the default title; the content stays the same.
      EXPECT_EQ(view.boxes[0].title, c.message ? u"X" : u"环境检测不支持");
      EXPECT_EQ(view.boxes[0].content, u"当前设备无法运行软件，期待您再次回来");
    }

    // Only the first verdict counts.
    view.calls.clear();
    // Even a later Confirmed starts no second client watch, as the unchanged count below shows.
    for (impl::InstStatus later : {impl::kInstStatusEnvCheckConfirmed, impl::kInstStatusEnvCheckCancelled,
                                   impl::kInstStatusEnvCheckFailed, impl::kInstStatusEnvCheckFailedWithMessage}) {
      flow.OnInstallCtrl({.code = later});
    }
    EXPECT_EQ(view.calls, Calls());
    EXPECT_EQ(threads.client_watches.size(), c.client_watches);
    // Removing the version key and the cached state makes the next case a first install again.
    installer::ResetInstalledProductForTesting();
    base::reg::DeleteKeyTree(base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetRegKey(0));
  }
}

// Without kCtrlRequestEnvTest, verdicts draw nothing, start no client watch and leave the check
// unhandled, whatever their code.
TEST_F(InstallFlowTest, AVerdictNobodyAskedForIsDiscarded) {
  config::GlobalConfig().ctrl_flags = config::kCtrlRollbackFirstInstall;
  InstallFlow flow(view_, threads_.Make());
  for (impl::InstStatus code :
       {impl::kInstStatusEnvCheckConfirmed, impl::kInstStatusEnvCheckCancelled, impl::kInstStatusEnvCheckFailed}) {
    flow.OnInstallCtrl({.code = code});
  }
  EXPECT_EQ(view_.calls, Calls());
  EXPECT_TRUE(threads_.client_watches.empty());
  EXPECT_FALSE(flow.check_env_handled());
}

// A verdict removes the auto-continue task the completion left, reported with the run's install
// source, and stops the poll.
TEST_F(InstallFlowTest, TheFirstVerdictEndsThePollAndTheAutoContinueTask) {
  // The event log is read below to find the auto-continue removal report.
  testing_support::EnableEventLog(root_);
  config::GConfig& config = config::GlobalConfig();
  config.ctrl_flags = config::kCtrlRequestEnvTest | config::kCtrlShowAppProgress;
  config.install_config.auto_start_market = 0;
  // Source and from-source differ, so the report shows which one is used: install_source goes into
  // from_source, and its app_id becomes pkgname.
  config.install_source = R"({"app_id":"com.source.game"})";
  config.from_source = R"({"app_id":"com.from.game"})";
  InstallFlow flow(view_, threads_.Make());
  // The completion starts exactly one poll, told the store is not running, leaves an auto-continue
  // task and draws nothing.
  flow.InstallComplete();
  ASSERT_EQ(threads_.polls, 1);
  EXPECT_EQ(threads_.store_was_running, false);
  EXPECT_TRUE(flow.env_poll_running());
  EXPECT_TRUE(tool::auto_continue::TryGetContinueInstallTaskInfo());
  EXPECT_EQ(view_.calls, Calls());  // the window waits for the verdict

  // The poll's time-out arrives through the window's queue like any event.
  threads_.poll_notify(impl::kInstStatusEnvCheckFailed);
  // The notify posts the verdict to the window rather than handling it on the poll's thread.
  ASSERT_EQ(view_.posted_events.size(), 1u);
  flow.OnInstallCtrl(view_.posted_events[0]);
  EXPECT_FALSE(flow.env_poll_running());
  EXPECT_FALSE(tool::auto_continue::TryGetContinueInstallTaskInfo());
  // No rollback flag here, so a failed check only boxes and quits.
  EXPECT_EQ(view_.calls, Calls({"box check_env_failed_card", "quit"}));
  std::vector<testing_support::LoggedEvent> removals;
  for (auto& event : testing_support::ReadEventLog()) {
    // Action "1" marks a removal of the auto-continue task.
    if (event.event == "auto_continue_install" && event.params.at("action") == "1") removals.push_back(event);
  }
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].params.at("from_source"), config.install_source);
  EXPECT_EQ(removals[0].params.at("pkgname"), "com.source.game");
}

// Without an app id, or without the env-test flag, completion hands straight to the store and
// quits, starting no poll.
TEST_F(InstallFlowTest, CompletionWithoutAnAppLaunchesAndQuits) {
  for (auto [app, flags] :
       {std::pair{"", config::kCtrlShowAppProgress | config::kCtrlRequestEnvTest}, {"com.example.game", 0u}}) {
    config::GlobalConfig().install_config.app_id = app;
    config::GlobalConfig().ctrl_flags = flags;
    RecordingView view;
    InstallFlow flow(view, threads_.Make());
    flow.InstallComplete();
    EXPECT_EQ(view.calls, Calls({"launch and quit"}));
  }
  // threads_ served both cases, so 0 means neither started a poll.
  EXPECT_EQ(threads_.polls, 0);
}

// A store older than the device check gets the app at once; a store that does not take it makes the
// install fail with 105.
TEST_F(InstallFlowTest, AStoreTooOldForTheCheckGetsTheAppAtOnce) {
  InstallStore(u"3.0.90.0");
  config::GlobalConfig().ctrl_flags = config::kCtrlRequestEnvTest | config::kCtrlShowAppProgress;
  InstallFlow flow(view_, threads_.Make());
  flow.InstallComplete();
  EXPECT_EQ(threads_.polls, 0);
  EXPECT_FALSE(tool::auto_continue::TryGetContinueInstallTaskInfo());
  // The store's program is no program here: it cannot take the app.
  EXPECT_TRUE(threads_.client_watches.empty());
  // The failed hand-off sets exit code 105 (an atomic, hence load) and posts an Error event rather
  // than drawing it directly.
  EXPECT_EQ(config::GlobalConfig().exit_code.load(), 105);
  ASSERT_EQ(view_.posted_events.size(), 1u);
  EXPECT_EQ(view_.posted_events[0], impl::InstallEvent{.code = impl::kInstStatusError});
  // Handled, the posted event shows the usual failure with the 105 code.
  flow.OnInstallCtrl(view_.posted_events[0]);
  EXPECT_EQ(view_.calls, Calls({"close free", "red 安装失败，请重试[105]"}));
}

TEST_F(InstallFlowTest, EnvCheckSupportedFromTheStoresVersion) {
  // With no store installed, the one about to be installed counts as recent enough.
  EXPECT_TRUE(IsEnvCheckSupported());  // no store: the new one is recent
  InstallStore(u"3.0.90.9");
  EXPECT_FALSE(IsEnvCheckSupported());
  InstallStore(u"3.0.91.0");
  EXPECT_TRUE(IsEnvCheckSupported());
  InstallStore(u"3.10.0.0");
  EXPECT_TRUE(IsEnvCheckSupported());
}

// The wait for the store's client ends in the completion card, asked for through the window's queue
// (whose post a window that has gone drops; tests/wrapper/install_window_test.cc), never directly.
TEST_F(InstallFlowTest, TheClientWatchShowsTheCompletionThroughTheQueue) {
  config::GlobalConfig().ctrl_flags = config::kCtrlRequestEnvTest;
  InstallFlow flow(view_, threads_.Make());
  // A confirmed verdict starts one client watch and draws nothing yet.
  flow.OnInstallCtrl({.code = impl::kInstStatusEnvCheckConfirmed});
  ASSERT_EQ(threads_.client_watches.size(), 1u);
  // The client going away only counts one completion post; the view itself gets no call.
  threads_.client_watches[0]();
  EXPECT_EQ(view_.calls, Calls());
  EXPECT_EQ(*view_.completion_posts, 1);
}

// The store's install of the app after the engine's.
TEST_F(InstallFlowTest, TheStoresAppInstallOnTheLine) {
  // Store progress with scale 0.18 fills the part above 18. For 0.9: 18 + 0.9 × 82 = 91.8, drawn
  // as 91.80 % with bar 91. The close button stays free at 0.9 and locks at 0.95. engine_progress
  // names the app in the line. A non-numeric percent draws nothing but keeps the hand-off pending.
  // Another package, or an unknown status, leaves it not pending on a fresh flow.
  struct Case {
    impl::AppInstallState state;
    Calls calls;
    bool pending;
  } cases[] = {
      {{.package_name = "com.example.game", .status = "app_downloading", .percent = "0.5"},
       {"close free", "progress 59.00% 正在下载，请稍候... bar 59"},
       true},
      {{.package_name = "com.example.game", .status = "app_downloading", .percent = "0.9", .engine_progress = true},
       {"close free", "progress 91.80% 正在下载Game，请稍候... bar 91"},
       true},
      {{.package_name = "com.example.game", .status = "app_downloading", .percent = "0.95"},
       {"close locked", "progress 95.90% 正在下载，请稍候... bar 95"},
       true},
      {{.package_name = "com.example.game", .status = "app_downloading", .percent = "half"}, {}, true},
      {{.package_name = "com.example.game", .status = "app_download_complete"},
       {"close locked", "progress 100.00% 正在下载，请稍候..."},
       true},
      {{.package_name = "com.example.game", .status = "app_installing", .engine_progress = true},
       {"close locked", "progress 正在安装Game，请稍候... bar 100"},
       true},
      {{.package_name = "com.example.game", .status = "app_install_complete"},
       {"close free", "launch and quit"},
       false},
      {{.package_name = "com.other.game", .status = "app_downloading", .percent = "0.5"}, {}, false},
      {{.package_name = "com.example.game", .status = "app_paused_somehow"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.package_name + " " + c.state.status + " " + c.state.percent);
    RecordingView view;
    view.scale = 0.18;
    InstallFlow flow(view, threads_.Make());
    // Each case starts on a fresh flow, so pending reflects this one state only.
    flow.OnAppInstallCtrl(c.state);
    EXPECT_EQ(view.calls, c.calls);
    EXPECT_EQ(flow.store_handoff_pending(), c.pending);
  }
}

// A fraction past 0 or 1: the close button goes by the number as the store sent it, while the line
// and the bar stay at that end.
TEST_F(InstallFlowTest, AFractionPastAnEndIsDrawnAtThatEnd) {
  // 1.5 locks the close button and draws 100.00 % with bar 100. -2 leaves it free and draws the
  // scale's own 18.00 %.
  struct Case {
    const char* percent;
    Calls calls;
  } cases[] = {
      {"1.5", {"close locked", "progress 100.00% 正在下载，请稍候... bar 100"}},
      {"-2", {"close free", "progress 18.00% 正在下载，请稍候... bar 18"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    RecordingView view;
    view.scale = 0.18;
    InstallFlow flow(view, threads_.Make());
    flow.OnAppInstallCtrl({.package_name = "com.example.game", .status = "app_downloading", .percent = c.percent});
    EXPECT_EQ(view.calls, c.calls);
    // An out-of-range fraction still counts as progress, so the hand-off stays pending.
    EXPECT_TRUE(flow.store_handoff_pending());
  }
}

// app_type 1 replaces the download-complete line with the virtualization start, with no percent.
TEST_F(InstallFlowTest, AVirtualizationAppStartsInsteadOfDownloading) {
  config::GlobalConfig().install_config.app_type = 1;
  InstallFlow flow(view_, threads_.Make());
  flow.OnAppInstallCtrl({.package_name = "com.example.game", .status = "app_download_complete"});
  EXPECT_EQ(view_.calls, Calls({"close locked", "progress 正在启动虚拟化组件，请稍候..."}));
}

// Pause and removed are ignored until app_install_start arrives. After it, they free the close
// button, ask the user to close, and end the pending hand-off.
TEST_F(InstallFlowTest, APauseEndsTheWindowOnlyOnceTheStoreHasStarted) {
  for (const char* status : {"app_download_pause", "app_download_removed"}) {
    RecordingView view;
    InstallFlow flow(view, threads_.Make());
    flow.OnAppInstallCtrl({.package_name = "com.example.game", .status = status});
    EXPECT_EQ(view.calls, Calls());
    flow.OnAppInstallCtrl({.package_name = "com.example.game", .status = "app_install_start"});
    // What app_install_start itself draws is not checked; only the later status is.
    view.calls.clear();
    flow.OnAppInstallCtrl({.package_name = "com.example.game", .status = status});
    EXPECT_EQ(view.calls, Calls({"close free", "ask close"}));
    EXPECT_FALSE(flow.store_handoff_pending());
  }
}

// Store failures by status and code. 50000001 reads as taken off the shelf, 50000005 as an
// unsupported device, and a missing code shows as 0. A download start with 50000003 quits without
// a box, while a start with another code does nothing.
TEST_F(InstallFlowTest, TheStoresFailuresAndTheirBoxes) {
  struct Case {
    bool store_installed;
    impl::AppInstallState state;
    Calls calls;
    WString title, content;
  } cases[] = {
      {true, {.package_name = "com.example.game", .status = "app_download_error", .code = 50000001},
       {"close free", "box install_app_failed_card", "quit"}, u"软件下架", u"Game系统维护中，暂不支持使用，敬请谅解"},
      {true, {.package_name = "com.example.game", .status = "app_install_error", .code = 50000005},
       {"close free", "box install_app_failed_card", "quit"}, u"环境检测不支持", u"当前设备无法运行软件，期待您再次回来"},
      {true, {.package_name = "com.example.game", .status = "app_download_start", .code = 50000003},
       {"close free", "quit"}, {}, {}},
      {true, {.package_name = "com.example.game", .status = "app_download_error"},
       {"close free", "box install_app_failed_card", "quit"}, u"Game安装失败", u"请重新安装，错误码0"},
      // A first install that rolls back says so whatever the code, and takes the install back.
      {false, {.package_name = "com.example.game", .status = "app_download_error", .code = 50000001},
       {"close free", "box install_app_failed_card", "roll back", "quit"}, u"Game安装失败", u"请重新安装，错误码50000001"},
      // Another start code is no failure.
      {true, {.package_name = "com.example.game", .status = "app_download_start", .code = 50000001}, {}, {}, {}},
  };
  // Rollback is asked for in every case, but only the case without a store rolls back.
  config::GlobalConfig().ctrl_flags = config::kCtrlRollbackFirstInstall;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state.status + " " + std::to_string(c.state.code.value_or(0)));
    if (c.store_installed) InstallStore(u"3.1.0.0");
    RecordingView view;
    InstallFlow flow(view, threads_.Make());
    // A download state first puts the flow mid-install; the calls it drew are cleared, so only the
    // case's state is checked.
    flow.OnAppInstallCtrl({.package_name = "com.example.game", .status = "app_downloading", .percent = "0.2"});
    view.calls.clear();
    flow.OnAppInstallCtrl(c.state);
    EXPECT_EQ(view.calls, c.calls);
    // An empty title means the case expects no box.
    if (!c.title.empty()) {
      ASSERT_EQ(view.boxes.size(), 1u);
      EXPECT_EQ(view.boxes[0].title, c.title);
      EXPECT_EQ(view.boxes[0].content, c.content);
      // Each failure box offers only the cancel-install confirm and no second button.
      EXPECT_EQ(view.boxes[0].confirm, u"取消安装");
      EXPECT_TRUE(view.boxes[0].cancel.empty());
    }
    installer::ResetInstalledProductForTesting();
    // Deleting the version key makes the next case that does not call InstallStore a first
    // install.
    base::reg::DeleteKeyTree(base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetRegKey(0));
  }
}

TEST_F(InstallFlowTest, NewParametersAreTakenOnlyWhileTheWindowIsHidden) {
  InstallFlow flow(view_, threads_.Make());
  // The window is visible, so nothing is taken: the app id stays as it was, though show still
  // records "shown".
  flow.OnInstallerParamsChange({.app_id = "com.shown.game", .pseudo_protocol = "Tessaro://a", .show = true});
  EXPECT_EQ(view_.calls, Calls({"shown"}));
  EXPECT_EQ(config::GlobalConfig().install_config.app_id, "com.example.game");

  view_.calls.clear();
  // Hidden first, then the id and protocol are stored, then details are fetched for the new id, in
  // that order.
  flow.OnInstallerParamsChange({.app_id = "com.new.game", .pseudo_protocol = "Tessaro://client/x", .show = false});
  EXPECT_EQ(view_.calls, Calls({"hidden", "fetch details of com.new.game"}));
  EXPECT_EQ(config::GlobalConfig().install_config.app_id, "com.new.game");
  EXPECT_EQ(config::GlobalConfig().install_config.client_pseudo_protocol, "Tessaro://client/x");

  // Still hidden: no show member changes nothing of that; an app id that is no package name is
  // refused, the protocol still taken.
  view_.calls.clear();
  // With no show member the visibility is untouched. The malformed id is refused while the
  // protocol is still stored.
  flow.OnInstallerParamsChange({.app_id = "../evil&x=1", .pseudo_protocol = "Tessaro://client/y"});
  EXPECT_EQ(view_.calls, Calls());
  EXPECT_EQ(config::GlobalConfig().install_config.app_id, "com.new.game");
  EXPECT_EQ(config::GlobalConfig().install_config.client_pseudo_protocol, "Tessaro://client/y");
}

}  // namespace

}  // namespace wrapper
