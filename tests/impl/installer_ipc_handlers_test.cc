// What each IPC handler reads and what reaches the host: the handlers are taken from a context of
// the test's own, as the IPC layer would find them for a received packet.
#include "src/impl/installer_ipc_handlers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "ipc/ipc_query.h"
#include "ipc/ipc_send.h"
#include "src/tool/check_environment.h"
#include "tests/impl/task_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

namespace {

using json = nlohmann::json;
using impl_test::ConfigScope;
using impl_test::RecordingHost;

// Runs the handler registered for `msg_id` with a packet carrying `data`.
bool Deliver(ipc::IpcContext& context, int32_t msg_id, const json& data) {
  // A missing handler fails the test and counts as a packet not read.
  std::optional<ipc::MessageHandler> handler = context.messages().Find(msg_id);
  EXPECT_TRUE(handler) << msg_id;
  if (!handler) return false;
  // The handler's bool answer is what the tests compare with whether the data was read.
  return (*handler)(std::make_shared<ipc::IpcPacket>(ipc::VezkPczqvSdk, ipc::VezkInstaller, msg_id, data, false));
}

json StatusMessage(const std::string& status) {
  // A message with every key the handler requires; the cases change one key at a time through With
  // and Without.
  return {{"pkgname", "com.example.game"}, {"actualPkgname", "com.example.game.real"},
          {"percent", "0.5"},              {"status", status},
          {"completedLength", "50"},       {"totalLength", "100"},
          {"downloadSpeed", "7"},          {"engineProgress", true}};
}

// base is taken by value, so each call returns an altered copy and the message passed in stays as
// it was.
json With(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}

// A key that is absent leaves the copy unchanged.
json Without(json base, const std::string& key) {
  base.erase(key);
  return base;
}

class InstallerIpcHandlers : public ::testing::Test {
 protected:
  // The false leaves out the stop-download query, as StopDownloadQuery shows.
  void SetUp() override { RegisterInstallerIpcHandlers(context_, host_, false); }

  // Delivers each case's data in turn: the handler reads it exactly when the case names what the
  // host then gets as its latest T; otherwise the host gets nothing more.
  template <typename T, typename Cases>
  void ExpectDeliveries(int32_t msg_id, const Cases& cases) {
    // How many T the host should have recorded so far; it rises by one for each case that expects
    // a delivery.
    size_t delivered = 0;
    for (const auto& c : cases) {
      std::string trace = c.data.dump();
      // Case structs without a what member also compile: the requires check picks the trace at
      // compile time.
      if constexpr (requires { c.what; }) trace = std::string(c.what) + ": " + trace;
      SCOPED_TRACE(trace);
      // The handler must report a read exactly when the case expects the host to get something.
      EXPECT_EQ(Deliver(context_, msg_id, c.data), c.delivered.has_value());
      std::vector<T> got = host_.calls_of<T>();
      if (c.delivered) {
        // An ASSERT here returns from this helper only, so the remaining cases are not checked.
        ASSERT_EQ(got.size(), ++delivered);
        EXPECT_EQ(got.back(), *c.delivered);
      } else {
        EXPECT_EQ(got.size(), delivered);
      }
    }
  }

  ipc::IpcContext context_;
  RecordingHost host_;
};

TEST_F(InstallerIpcHandlers, AppInstallStatesReachTheHostWithTheirEventNames) {
  // What the host gets for StatusMessage("active"): the status becomes app_downloading and the
  // other texts are kept as sent.
  AppInstallState full;
  full.package_name = "com.example.game";
  full.status = "app_downloading";
  full.percent = "0.5";
  full.completed_length = "50";
  full.total_length = "100";
  full.download_speed = "7";
  full.engine_progress = true;
  auto changed = [&](auto change) {
    AppInstallState state = full;
    change(state);
    return state;
  };
  struct Case {
    const char* what;
    json data;
    std::optional<AppInstallState> delivered;
  } cases[] = {
      {"optional keys absent: game type 0, engine UNKNOWN", StatusMessage("active"), full},
      {"optional keys carried", With(With(With(StatusMessage("Installed"), "gameType", 3), "engine_name", "PLApp"), "code", -5),
       changed([](AppInstallState& s) {
         // The status Installed becomes app_install_complete, and the optional keys reach the
         // state as sent.
         s.status = "app_install_complete";
         s.game_type = 3;
         s.engine_name = "PLApp";
         s.code = -5;
       })},
      {"keys the host does not take are carried only",
       With(With(StatusMessage("INIT"), "progress_info", {{"percent", true}, {"completed_length", 1}, {"total_length", 2},
                                                         {"download_speed", 3.9}}),
            "applet_report_info", {{"is_plgamead", false}}),
       changed([](AppInstallState& s) { s.status = "app_download_start"; })},
      {"a floating game type is cut", With(StatusMessage("LaunchError"), "gameType", 2.9),
       changed([](AppInstallState& s) {
         s.status = "app_launch_error";
         // 2.9 becomes 2: the fraction is cut, not rounded.
         s.game_type = 2;
       })},
      {"a status in another case is unknown", StatusMessage("installed"), std::nullopt},
      {"an unknown status", StatusMessage("finished"), std::nullopt},
      {"engineProgress is required", Without(StatusMessage("active"), "engineProgress"), std::nullopt},
      {"a text key must be a string", With(StatusMessage("active"), "percent", 0.5), std::nullopt},
      {"an optional key must have its type", With(StatusMessage("active"), "installing_market", 1), std::nullopt},
      {"a nested record must read", With(StatusMessage("active"), "progress_info", {{"percent", 1}}), std::nullopt},
      {"listening_source holds texts", With(StatusMessage("active"), "listening_source", {1}), std::nullopt},
      {"data that is no object", json::array({StatusMessage("active")}), std::nullopt},
  };
  // Only the first four cases reach the host; each of the others is refused as a whole.
  ExpectDeliveries<AppInstallState>(ipc::kMsgInstallStateIn, cases);
}

TEST_F(InstallerIpcHandlers, InstallControlsReachTheHostAsTheyCame) {
  struct Case {
    json data;
    std::optional<InstallCtrl> delivered;
  } cases[] = {
      {{{"code", 1}, {"app_id", "com.example.game"}, {"source", "sdk"}}, InstallCtrl{1, "com.example.game", "sdk"}},
      {{{"code", 2}}, InstallCtrl{2, std::nullopt, std::nullopt}},
      {{{"code", 0.7}, {"source", "sdk"}}, InstallCtrl{0, std::nullopt, "sdk"}},
      {{{"code", 9}}, InstallCtrl{9, std::nullopt, std::nullopt}},  // the host decides what 9 means
      {{{"app_id", "com.example.game"}}, std::nullopt},
      {{{"code", "1"}}, std::nullopt},
      {{{"code", 1}, {"app_id", 5}}, std::nullopt},
      {{{"ctrl", 2}}, std::nullopt},
  };
  ExpectDeliveries<InstallCtrl>(ipc::kMsgInstallCtrl, cases);
}

TEST_F(InstallerIpcHandlers, InstallerParamsMustNameAPackageAndAStoreUrl) {
  struct Case {
    json data;
    std::optional<InstallerParams> delivered;
  } cases[] = {
      {{{"app_id", "com.example.game"}, {"pseudo_protocol", "Tessaro://app/x?rid=1"}, {"show", false}},
       InstallerParams{"com.example.game", "Tessaro://app/x?rid=1", false}},
      {{{"app_id", ""}, {"pseudo_protocol", ""}}, InstallerParams{"", "", std::nullopt}},
      {{{"app_id", "a_1.B2"}, {"pseudo_protocol", "tessaro://client/windowActive"}},
       InstallerParams{"a_1.B2", "tessaro://client/windowActive", std::nullopt}},
      {{{"app_id", "com.example.game"}}, std::nullopt},
      {{{"app_id", "com.example.game"}, {"pseudo_protocol", ""}, {"show", 1}}, std::nullopt},
      {{{"app_id", "..\\..\\Windows"}, {"pseudo_protocol", ""}}, std::nullopt},
      {{{"app_id", "com/example"}, {"pseudo_protocol", ""}}, std::nullopt},
      {{{"app_id", "com..example"}, {"pseudo_protocol", ""}}, std::nullopt},
      {{{"app_id", "com.1example"}, {"pseudo_protocol", ""}}, std::nullopt},
      {{{"app_id", "com.example."}, {"pseudo_protocol", ""}}, std::nullopt},
      {{{"app_id", "com.example game"}, {"pseudo_protocol", ""}}, std::nullopt},
      {{{"app_id", std::string(256, 'a')}, {"pseudo_protocol", ""}}, std::nullopt},
      {{{"app_id", ""}, {"pseudo_protocol", "https://example.com/x"}}, std::nullopt},
      {{{"app_id", ""}, {"pseudo_protocol", "C:\\Windows\\System32\\cmd.exe"}}, std::nullopt},
      {{{"app_id", ""}, {"pseudo_protocol", "tessaro://"}}, std::nullopt},
      {{{"app_id", ""}, {"pseudo_protocol", "tessaro://app/x --silent"}}, std::nullopt},
      {{{"app_id", ""}, {"pseudo_protocol", "tessaro://app/x\n"}}, std::nullopt},
  };
  ExpectDeliveries<InstallerParams>(ipc::kMsgInstallerParams, cases);
}

TEST_F(InstallerIpcHandlers, EnvironmentCheckResultsBecomeEventsOrTheHeartbeat) {
  // The heartbeat stamp comes from the overridden clock, so the test can predict its value.
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  struct Case {
    json data;
    bool read;
    std::optional<InstallEvent> event;
    bool heartbeat;
  } cases[] = {
      {{{"result", 2}}, true, InstallEvent{.code = kInstStatusEnvCheckCancelled}, false},
      {{{"result", 3}, {"msg", "ignored"}}, true, InstallEvent{.code = kInstStatusEnvCheckConfirmed}, false},
      {{{"result", 4}, {"msg", "no VT"}}, true,
       InstallEvent{.code = kInstStatusEnvCheckFailedWithMessage, .message = "no VT"}, false},
      {{{"result", 4}}, true, InstallEvent{.code = kInstStatusEnvCheckFailedWithMessage}, false},
      {{{"result", 1}}, true, std::nullopt, true},
      {{{"result", 5}}, true, std::nullopt, false},
      {{{"result", 0}}, true, std::nullopt, false},
      {{{"msg", "x"}}, false, std::nullopt, false},
      {{{"result", 4}, {"msg", 4}}, false, std::nullopt, false},
      {{{"result", true}}, false, std::nullopt, false},
  };
  size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.dump());
    // Each case first moves the clock by a second, so a new stamp always differs from the one
    // before.
    clock.Advance(std::chrono::seconds(1));
    // The stamp before the delivery, for the cases that must leave it alone.
    const int64_t before = tool::EnvironmentCheckStamp();
    EXPECT_EQ(Deliver(context_, ipc::kMsgCheckEnvironment, c.data), c.read);
    auto sent = host_.calls_of<InstallEvent>();
    if (c.event) {
      ASSERT_EQ(sent.size(), ++events);
      EXPECT_EQ(sent.back(), *c.event);
    } else {
      EXPECT_EQ(sent.size(), events);
    }
    const int64_t now_ns = std::chrono::nanoseconds(clock.Now().time_since_epoch()).count();
    // Only result 1 sets the stamp, to the clock's time in nanoseconds; every other case leaves it
    // as it was.
    EXPECT_EQ(tool::EnvironmentCheckStamp(), c.heartbeat ? now_ns : before);
  }
}

// The third argument decides whether the query is registered.
TEST(StopDownloadQuery, OnlyADownloadOnlyRunAnswersIt) {
  RecordingHost host;
  ipc::IpcContext installer;
  RegisterInstallerIpcHandlers(installer, host, false);
  EXPECT_FALSE(installer.queries().Find(ipc::kQueryStopDownload));

  ipc::IpcContext downloader;
  RegisterInstallerIpcHandlers(downloader, host, true);
  EXPECT_TRUE(downloader.queries().Find(ipc::kQueryStopDownload));
}

// A run mode's host registers through InitIpc, in the process's context.
class RunModeHost : public RecordingHost {
 public:
  // InitIpc registers in the process's own context, which cannot be reset between cases; hence the
  // test below runs each install action in a child process.
  RunModeHost() { InitIpc(); }
};

TEST(StopDownloadQuery, InitIpcRegistersItByTheInstallAction) {
  const std::string mark = testing_support::ChildMark();
  // Only a child run carries the mark; its suffix names the install action to test.
  if (mark.starts_with("install-action-")) {
    // 15 is the length of the prefix install-action-, so the rest is the action's number.
    config::GlobalConfig().install_action = std::stoi(mark.substr(15));
    RunModeHost host;
    ipc::IpcContext& context = ipc::IpcContext::Instance();
    for (int32_t id : {ipc::kMsgInstallStateIn, ipc::kMsgInstallCtrl, ipc::kMsgInstallerParams,
                       ipc::kMsgCheckEnvironment}) {
      EXPECT_TRUE(context.messages().Find(id)) << id;
    }
    // Of actions 0, 1 and 2, only 1 registers the stop-download query.
    EXPECT_EQ(context.queries().Find(ipc::kQueryStopDownload).has_value(), config::GlobalConfig().install_action == 1);
    return;
  }
  for (const char* action : {"0", "1", "2"}) {
    SCOPED_TRACE(action);
    testing_support::ProgramRun run = testing_support::RunTestInChild(
        "StopDownloadQuery.InitIpcRegistersItByTheInstallAction", std::string("install-action-") + action);
    // The child's output is shown when one of its checks failed.
    EXPECT_EQ(run.exit_code, 0) << run.out;
  }
}

TEST(StopDownloadQuery, StopsTheRunOfTheSameChannelAndAlwaysAnswersNull) {
  ConfigScope scope;
  config::GlobalConfig().install_config.app_id = "com.example.game";
  config::GlobalConfig().sdk_product = "sdk";
  // The stop names the app and source from the global config, not from the query.
  const InstallCtrl stop{kUserCtrlStopped, "com.example.game", "sdk"};
  struct Case {
    std::optional<uint64_t> configured;
    json query;
    bool stops;
  } cases[] = {
      {2000, {{"channel_id", 2000}}, true},
      {2000, {{"channel_id", 2000.0}}, true},
      {2000, {{"channel_id", 2001}}, false},
      {2000, nullptr, false},
      {2000, json::object(), false},
      {std::nullopt, nullptr, true},
      {std::nullopt, json::object(), true},
      {std::nullopt, {{"channel_id", 2000}}, false},
      {2000, {{"channel_id", "2000"}}, false},
      {2000, json::array({2000}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.dump() + (c.configured ? " configured" : " not configured"));
    config::GlobalConfig().install_config.channel_id = c.configured;
    RecordingHost host;
    ipc::IpcContext context;
    RegisterInstallerIpcHandlers(context, host, true);
    // The answer is null whether or not the run was stopped.
    EXPECT_EQ((*context.queries().Find(ipc::kQueryStopDownload))(c.query), json(nullptr));
    auto ctrls = host.calls_of<InstallCtrl>();
    if (c.stops) {
      ASSERT_EQ(ctrls.size(), 1u);
      EXPECT_EQ(ctrls[0], stop);
    } else {
      EXPECT_TRUE(ctrls.empty());
    }
  }
}

TEST(InstallerIpc, TheDocumentedPeerExamplePausesTheInstall) {
  std::ifstream doc(std::string(TESSARO_SOURCE_DIR) + "/docs/ipc-peer.md");
  std::string line, command;
  while (std::getline(doc, line)) {
    // The last line of the document holding the peer command is the one kept.
    if (line.find("--send 10008 50002") != std::string::npos) command = line;
  }
  std::smatch json_text;
  // Takes the JSON between the single quotes of that command line.
  ASSERT_TRUE(std::regex_search(command, json_text, std::regex("'(\\{.*\\})'"))) << command;

  testing_support::TempMachineRoot root;
  RecordingHost host;
  ipc::IpcContext installer;
  RegisterInstallerIpcHandlers(installer, host, false);
  // Joins IPC as the installer, so the peer's packet can reach these handlers.
  ipc::Init(installer, ipc::VezkInstaller);
  auto peer = testing_support::ChildProcess::Spawn({testing_support::BinPath("tessaro-ipc-peer").string(), "--type",
                                                    "20001", "--send", "10008", "50002", json_text[1].str()});
  ASSERT_TRUE(peer->WaitForLine("ready"));
  EXPECT_EQ(peer->Wait(), 0);
  // The handler may run after the peer has exited, so the test waits for the host's call.
  ASSERT_TRUE(host.WaitForCalls(1));
  // Leaves IPC before the host is read.
  ipc::Uninit(installer, false);
  EXPECT_EQ(host.calls_of<InstallCtrl>(), std::vector<InstallCtrl>({{kUserCtrlPaused, "com.example.game", "sdk"}}));
}

}  // namespace

namespace {

// The installer's handlers in a context of the test's own that has joined IPC as the installer.
class JoinedInstaller {
 public:
  JoinedInstaller() {
    RegisterInstallerIpcHandlers(context_, host_, false);
    // Registers before joining, so no packet arrives before its handler exists.
    ipc::Init(context_, ipc::VezkInstaller);
  }
  ~JoinedInstaller() { ipc::Uninit(context_, false); }
  RecordingHost& host() { return host_; }
  ipc::IpcContext& context() { return context_; }

 private:
  RecordingHost host_;
  // Declared after host_, so the context is destroyed first and its handlers never outlive the
  // host they call.
  ipc::IpcContext context_;
};

// Takes the values by copy and returns them sorted.
std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

std::vector<std::string> StatusesOf(const std::vector<AppInstallState>& states) {
  std::vector<std::string> statuses;
  // Status and percent in one string, so the sorted lists compare both.
  for (const AppInstallState& state : states) statuses.push_back(state.status + " " + state.percent);
  return statuses;
}

}  // namespace

// Each message is handled on a thread of its own, so the host's calls are compared without order.
TEST(InstallerIpc, WhatAStoreScriptSendsReachesTheHostAsTheStoreMeantIt) {
  testing_support::TempMachineRoot root;
  JoinedInstaller installer;
  const int64_t stamp_before = tool::EnvironmentCheckStamp();
  const std::filesystem::path script = root.dir() / "script.json";
  // The expected states below are all for the single app_install entry with its one percent.
  std::ofstream(script) << R"([{"app_install": {"pkgname": "com.example.game", "percents": [0.5], "engine_progress": true}},
      {"installer_params": {"app_id": "com.example.other", "show": false}},
      {"env_check": {"result": 1}}, {"env_check": {"result": 3}}, {"env_check": {"result": 4, "msg": "no VT"}}])";
  auto peer = testing_support::ChildProcess::Spawn(
      {testing_support::BinPath("tessaro-ipc-peer").string(), "--type", "40001", "--play", "@" + script.string()});
  ASSERT_TRUE(peer->WaitForLine("ready"));
  EXPECT_EQ(peer->Wait(), 0) << "every send delivered";
  // Nine calls: six states, one set of params and two events; result 1 gives only the heartbeat.
  ASSERT_TRUE(installer.host().WaitForCalls(9));

  const std::vector<AppInstallState> states = installer.host().calls_of<AppInstallState>();
  EXPECT_EQ(Sorted(StatusesOf(states)),
            Sorted({"app_download_start 0.000000", "app_downloading 0.500000", "app_download_complete 1.000000",
                    "app_install_start 1.000000", "app_installing 1.000000", "app_install_complete 1.000000"}));
  for (const AppInstallState& state : states) {
    EXPECT_EQ(state.package_name, "com.example.game");
    EXPECT_TRUE(state.engine_progress);
    EXPECT_EQ(state.engine_name, "UNKNOWN");
    EXPECT_EQ(state.total_length, "104857600");
  }
  EXPECT_EQ(installer.host().calls_of<InstallerParams>(),
            std::vector<InstallerParams>({{"com.example.other", "", false}}));
  std::vector<InstallEvent> events = installer.host().calls_of<InstallEvent>();
  // Sorted by code, since the two events may arrive in either order.
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
  EXPECT_EQ(events, std::vector<InstallEvent>({{.code = kInstStatusEnvCheckConfirmed},
                                               {.code = kInstStatusEnvCheckFailedWithMessage, .message = "no VT"}}));
  EXPECT_NE(tool::EnvironmentCheckStamp(), stamp_before) << "the heartbeat";
}

// The example of docs/ipc-peer.md, run as it stands: the store answers the protocols the installer
// hands it with the device check's heartbeat and verdict, and then with its install of the app.
TEST(InstallerIpc, TheDocumentedStoreChecksTheDeviceThenInstallsTheApp) {
  std::ifstream doc(std::string(TESSARO_SOURCE_DIR) + "/docs/ipc-peer.md");
  std::string line, command;
  bool in_example = false;
  while (std::getline(doc, line)) {
    if (line.find("A store that checks the device") != std::string::npos) in_example = true;
    // The example's lines are indented four spaces; they are kept without the indent, one per
    // line, until the first empty line after them.
    if (in_example && line.starts_with("    ")) command += line.substr(4) + "\n";
    if (in_example && !command.empty() && line.empty()) break;
  }
  ASSERT_NE(command.find("tessaro-ipc-peer"), std::string::npos) << command;

  testing_support::TempMachineRoot root;
  JoinedInstaller installer;
  const int64_t stamp_before = tool::EnvironmentCheckStamp();
  const std::string path = "PATH=" + testing_support::BinPath("tessaro-ipc-peer").parent_path().string() + ":" +
                           std::getenv("PATH");
  // exec makes bash become the command, so the SIGTERM below reaches the store itself.
  auto store = testing_support::ChildProcess::Spawn({"/bin/bash", "-c", "exec " + command}, {path});
  std::vector<std::string> skipped;
  ASSERT_TRUE(store->WaitForLine("ready", 10000, &skipped));

  // The installer asks the store's state, then hands over the device check.
  std::optional<json> state =
      ipc::IpcQuerier::Query(installer.context(), ipc::VezkAppstore, ipc::kQueryStoreState, nullptr, 30000).get();
  EXPECT_EQ(state, json({{"state", true}, {"webview_loaded", true}}));
  auto hand_over = [&installer](const std::string& url) {
    return ipc::Send(installer.context(), std::make_shared<ipc::IpcPacket>(ipc::VezkInstaller, ipc::VezkAppstore,
                                                                           ipc::kMsgPseudoProtocol,
                                                                           json{{"content", url}}, true));
  };
  ASSERT_TRUE(hand_over("Tessaro://client/openDeviceCheck?isSdk=0&source=installer&pkgname=com.example.game"));
  ASSERT_TRUE(installer.host().WaitForCalls(1));
  // The store's heartbeat sets the stamp; its verdict reaches the host as the one event.
  EXPECT_EQ(installer.host().calls_of<InstallEvent>(), std::vector<InstallEvent>({{.code = kInstStatusEnvCheckConfirmed}}));
  EXPECT_NE(tool::EnvironmentCheckStamp(), stamp_before) << "the heartbeat came before the verdict";

  ASSERT_TRUE(hand_over("Tessaro://app/installAndNoticeDownloader?pkgname=com.example.game"));
  // Ten calls: the earlier event and nine install states.
  ASSERT_TRUE(installer.host().WaitForCalls(10, std::chrono::seconds(30)));
  const std::vector<AppInstallState> states = installer.host().calls_of<AppInstallState>();
  ASSERT_EQ(states.size(), 9u);
  EXPECT_EQ(states.back().status, "app_install_complete") << "250 ms apart, they come in order";
  store->Kill(SIGTERM);
  // The store ends with 0 on SIGTERM.
  EXPECT_EQ(store->Wait(), 0);
}

}  // namespace impl
