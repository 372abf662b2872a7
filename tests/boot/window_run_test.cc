// The installer as a process in the windowed run mode (install mode 1, which starts the install
// without the start card), headless and read through its test-control channel, against the
// stand-in services: how the window follows the install, how it hands over to the store, how a
// failed first install is taken back, and that the run's end waits for no service.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "platform/process/process.h"
#include "src/impl/install_interface.h"
#include "tests/boot/installer_run.h"
#include "tests/support/devserver.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"
#include "tests/support/ui_test_client.h"
#include "tests/support/xvfb_server.h"

namespace boot {

namespace {

namespace fs = std::filesystem;
using namespace boot_test;
using json = nlohmann::json;

constexpr char kEngineVersion[] = "3.1.0.0";
constexpr char kEngineKeyUtf8[] = "SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator";
constexpr char kInstallFolder[] = "C:\\Program Files\\Quillon\\Tessaro";
constexpr char16_t kStandInStore[] = u"C:\\Stand\\Tessaro.exe";
constexpr char16_t kUninstaller[] = u"C:\\Program Files\\Quillon\\Tessaro\\Application\\Uninstall.exe";
constexpr auto kWindowRunLimit = std::chrono::seconds(100);

class WindowRun : public ::testing::Test {
 protected:
  WindowRun() {
    PrepareMachine(root_);
    fs::create_directories(Packages());
    fs::copy(fs::path(TESSARO_SOURCE_DIR) / "tools" / "fixtures" / "engine", Tree(), fs::copy_options::recursive);
    fs::copy_file(testing_support::BinPath("tessaro-program-standin"), Tree() / "Setup.exe");
    DescribeSetup();
  }

  // The component's setup program records the engine; `more` adds to what it does.
  static void DescribeSetup(json more = json::object()) {
    more["registry"] = {{{"hive", "HKLM"}, {"key", kEngineKeyUtf8}, {"name", "Version"}, {"value", kEngineVersion}}};
    more["files"] = {{{"path", std::string(kInstallFolder) + "\\Application\\" + kEngineVersion + "\\Tessaro.exe"},
                      {"content", "the app store"}}};
    testing_support::DescribeProgram("Setup.exe", more);
  }

  fs::path Tree() const { return root_.dir() / "engine"; }
  fs::path Packages() const { return root_.dir() / "packages"; }
  json Services(int ctrl_code, const std::string& app_id = "") const {
    json source = {{"channel_id", 3001}, {"ctrl_code", ctrl_code}};
    if (!app_id.empty()) source["app_id"] = app_id;
    return {{"install_sources", {{"TessaroInstaller", source}}},
            {"client_update",
             {{"default",
               {{"version", kEngineVersion},
                {"components",
                 {{{"type", 1}, {"name", "Application"}, {"version", kEngineVersion}, {"file", "Application.7z"}}}}}}}},
            {"package_trees", {{"Application.7z", Tree().string()}}}};
  }
  // The store runs and listens on IPC, recording what it takes.
  // `ipc` adds to how it plays the store.
  platform::SpawnResult StartStore(json ipc = json::object()) const {
    testing_support::InstallProgram(kStandInStore);
    ipc["type"] = 40001;
    ipc["record"] = "store.jsonl";
    testing_support::DescribeProgram("Tessaro.exe", {{"ipc", ipc}});
    platform::SpawnResult store = platform::SpawnProcess({kStandInStore, u"", u"", false});
    EXPECT_EQ(store.error, 0u);
    EXPECT_EQ(testing_support::WaitForProgramRuns("Tessaro.exe").size(), 1u);
    return store;
  }
  static void StopStore(platform::SpawnResult& store) {
    ::kill(static_cast<pid_t>(store.process.pid()), SIGTERM);
    store.process.Wait(20000);
  }
  // The windowed installer listening on the test-control channel: headless, or on `display`.
  std::unique_ptr<ChildProcess> Spawn(const std::string& display = "") const {
    root_.SetSettings({{"ui_backend", display.empty() ? "headless" : "sdl"}});
    return ChildProcess::Spawn(
        {testing_support::BinPath("TessaroInstaller").string(), "--mode", "1", "--install-action", "0"},
        {testing_support::UiTestSocketEnv(Socket()), "DISPLAY=" + display}, testing_support::ChildStderr::kInherit);
  }
  std::filesystem::path Socket() const { return root_.dir() / "ui.sock"; }
  int Run() const {
    auto installer = Spawn();
    EXPECT_TRUE(installer);
    if (!installer) return -1;
    return installer->Wait(static_cast<int>(std::chrono::milliseconds(kWindowRunLimit).count()));
  }

  testing_support::TempMachineRoot root_;
};

// What follows `prefix` on each log line that has it, in the log's order.
std::vector<std::string> LinesAfter(const std::string& log, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(prefix);
    if (at != std::string::npos) lines.push_back(line.substr(at + prefix.size()));
  }
  return lines;
}

TEST_F(WindowRun, FollowsTheInstallAndHandsOverToTheStore) {
  testing_support::Devserver server(root_, Services(0), Packages());
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(server.AddPackageFault({{"path", "*"}, {"method", "GET"}, {"rate", 1000000}}));
  platform::SpawnResult store = StartStore();

  const int code = Run();
  StopStore(store);
  ASSERT_EQ(code, 0) << ReadInstallerLog();

  // The install's line: the component installing with the bar at the whole (no app follows).
  EXPECT_EQ(LinesAfter(ReadInstallerLog(), "set progress "), std::vector<std::string>({"1 100 100"}));

  // The completion handed the store its window-active URL.
  std::vector<json> packets = testing_support::WaitForJsonLines(root_.dir() / "store.jsonl", 1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].at("msg_id"), 10003);
  EXPECT_TRUE(packets[0].at("data").at("content").get<std::string>().starts_with("Tessaro://client/windowActive?"));
}

TEST_F(WindowRun, AFailedFirstInstallIsTakenBackOnceTheTaskHasStopped) {
  json services = Services(/*ctrl_code=*/8);  // a failed first install rolls back
  services.erase("package_trees");
  std::ofstream(Packages() / "Application.7z", std::ios::binary) << std::string(100000, '\x5a');
  testing_support::Devserver server(root_, services, Packages());
  ASSERT_TRUE(server.ready());
  testing_support::InstallProgram(kUninstaller);

  auto installer = Spawn();
  ASSERT_TRUE(installer);
  auto ui = testing_support::UiTestClient::Connect(Socket());
  ASSERT_TRUE(ui);
  // The failure's box, answered as a user would; the take-back follows the answer.
  ASSERT_TRUE(ui->WaitForWindow("velmora_install_messagebox", std::chrono::seconds(60))) << ReadInstallerLog();
  EXPECT_EQ((*ui->Control("velmora_install_messagebox", "title_label"))["text"], "QuillonTessaro安装失败");
  EXPECT_EQ((*ui->Control("velmora_install_messagebox", "content_label"))["text"], "请重新安装");
  EXPECT_TRUE(ui->Click("velmora_install_messagebox", "confirm_btn"));
  ASSERT_EQ(installer->Wait(static_cast<int>(std::chrono::milliseconds(kWindowRunLimit).count())), 5)
      << ReadInstallerLog();

  const std::string log = ReadInstallerLog();
  const auto runs = testing_support::WaitForProgramRuns("Uninstall.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({platform::Utf16ToUtf8(kUninstaller), "--cancel-install", "1", "--force-uninstall", "1"}));
  // The uninstaller runs only once the task has ended; a task still running would have been logged.
  EXPECT_NE(log.find("install_task exit, thread ended"), std::string::npos) << log;
  EXPECT_EQ(log.find("no uninstall under it"), std::string::npos) << log;
}

// A failure the install does not take back leaves the window open with its text in red; the run
// ends when it is closed (here by the store's stop), with the failure's code.
TEST_F(WindowRun, AFailureStaysOnTheWindowUntilItIsClosed) {
  testing_support::DescribeProgram("Setup.exe", {{"exit_code", 5}});
  testing_support::Devserver server(root_, Services(0), Packages());
  ASSERT_TRUE(server.ready());
  auto installer = Spawn();
  ASSERT_TRUE(installer);
  auto ui = testing_support::UiTestClient::Connect(Socket());
  ASSERT_TRUE(ui);
  ASSERT_TRUE(ui->WaitForWindow("velmora_install"));
  auto line = [&] { return ui->Control("velmora_install", "installing_precent_label"); };
  bool shown = false;
  for (int waited = 0; !shown && waited < 600 && installer->Running(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto label = line();
    // The setup's failure is the install's code 3.
    shown = label && (*label)["text"] == "安装失败，请重试[3]";
  }
  ASSERT_TRUE(shown) << ReadInstallerLog();
  EXPECT_EQ((*line())["text_color"], "#FFFF3F3F");
  EXPECT_TRUE((*ui->Control("velmora_install", "close_btn"))["enabled"].get<bool>());
  // Still open: nothing ends it but a close.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(installer->Running());

  const json stop = {{"code", 2}, {"app_id", ""}, {"source", ""}};
  testing_support::ProgramRun sent = testing_support::RunProgram(
      testing_support::BinPath("tessaro-ipc-peer"), {"--type", "40001", "--send", "10008", "50002", stop.dump()});
  EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  EXPECT_EQ(installer->Wait(), 3);
}

// Start-up asks the app-detail service how much room the app needs before the window opens: a
// service that takes the request and never answers holds the start card back a few seconds, not
// the minute and a half of the fallback stack's three attempts.
TEST_F(WindowRun, AnAppDetailServiceThatNeverAnswersHoldsTheStartCardBackOnlySeconds) {
  testing_support::Devserver server(root_, Services(0, "com.example.game"), Packages());
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(server.AddFault({{"path", "/v3/vezk_get_app_detail"}, {"delay_ms", 600000}}));
  root_.SetSettings({{"ui_backend", "headless"}});
  auto installer =
      ChildProcess::Spawn({testing_support::BinPath("TessaroInstaller").string(), "--install-action", "3"},
                          {testing_support::UiTestSocketEnv(Socket())}, testing_support::ChildStderr::kInherit);
  ASSERT_TRUE(installer);
  // The wait is counted from the install-source answer, the query before the app detail's: how
  // long the process takes to start on a loaded machine is no part of it.
  const auto answered = [&] {
    for (const json& request : server.Requests()) {
      if (request.value("path", "") == "/v3/pczqv_get_install_source") return true;
    }
    return false;
  };
  for (int waited = 0; !answered() && waited < 1200 && installer->Running(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(answered()) << ReadInstallerLog();
  const auto start = std::chrono::steady_clock::now();
  auto ui = testing_support::UiTestClient::Connect(Socket(), kWindowRunLimit);
  ASSERT_TRUE(ui);
  ASSERT_TRUE(ui->WaitForWindow("velmora_install", kWindowRunLimit));
  bool shown = false;
  for (int waited = 0; !shown && waited < 600 && installer->Running(); ++waited) {
    const auto card = ui->Control("velmora_install", "install_start_card");
    shown = card && (*card)["shown"].get<bool>();
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(shown) << ReadInstallerLog();
  // About 4 s of waiting for the service, then the window; the limit leaves a loaded machine
  // room, and is below even one 30 s attempt.
  EXPECT_LT(took, std::chrono::seconds(20)) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s\n"
                                            << ReadInstallerLog();

  // The user leaves from the start card.
  EXPECT_TRUE(ui->Click("velmora_install", "close_btn"));
  ASSERT_TRUE(ui->WaitForWindow("velmora_install_messagebox"));
  EXPECT_TRUE(ui->Click("velmora_install_messagebox", "confirm_btn"));
  EXPECT_NE(installer->Wait(static_cast<int>(std::chrono::milliseconds(kWindowRunLimit).count())), -1);
}

// The window fetches the support group on a thread that the run's end does not wait for. A recall
// service that takes the request and answers only minutes later (the query's own limits raised above
// that) must neither hold the run's end nor be met by it: the user leaves from the start card, and the
// run ends at once with a left window's 0, without destroying its static objects under the fetch. A
// run that does destroy them is held at its very end (the exit hold), where the fetch then has its
// answer and meets them: that is the crash a loaded machine shows by chance.
TEST_F(WindowRun, EndsAtOnceWhileTheSupportGroupsFetchWaitsForItsAnswer) {
  testing_support::Devserver server(root_, Services(0), Packages());
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(server.AddFault({{"path", "/v3/vezk_recall"}, {"delay_ms", 600000}}));
  root_.SetSettings({{"ui_backend", "headless"},
                     {"web_query_timeout_ms", 900000},
                     {"web_stall_seconds", 900},
                     {"exit_hold_ms", 60000}});
  auto installer =
      ChildProcess::Spawn({testing_support::BinPath("TessaroInstaller").string(), "--install-action", "3"},
                          {testing_support::UiTestSocketEnv(Socket())}, testing_support::ChildStderr::kMerge);
  ASSERT_TRUE(installer);
  auto ui = testing_support::UiTestClient::Connect(Socket(), kWindowRunLimit);
  ASSERT_TRUE(ui);
  ASSERT_TRUE(ui->WaitForWindow("velmora_install", kWindowRunLimit)) << ReadInstallerLog();
  // The recall service holds the fetch's request: the only request under way, none answered.
  const auto request_held = [&] {
    return server.Stats().value("in_progress", 0) == 1 && server.RequestsTo("/v3/vezk_recall").empty();
  };
  for (int waited = 0; !request_held() && waited < 600 && installer->Running(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(request_held()) << server.Stats().dump() << ReadInstallerLog();

  EXPECT_TRUE(ui->Click("velmora_install", "close_btn"));
  ASSERT_TRUE(ui->WaitForWindow("velmora_install_messagebox", kWindowRunLimit));
  EXPECT_TRUE(ui->Click("velmora_install_messagebox", "confirm_btn"));
  const int limit_ms = static_cast<int>(std::chrono::milliseconds(kWindowRunLimit).count());
  // The output ends with the process, after the hold's line where there is a hold.
  const bool exit_held = installer->WaitForLine("exit held", limit_ms);
  EXPECT_FALSE(exit_held) << "the run destroyed its static objects under the support group's fetch";
  EXPECT_TRUE(server.RequestsTo("/v3/vezk_recall").empty()) << "the fetch was answered before the run ended";
  if (exit_held) server.Stop();  // which ends the delayed answer: the fetch goes on in the hold
  const int code = installer->Wait(limit_ms);
  EXPECT_EQ(code, 0) << "-1: still running; 128 + a signal: ended by it\n" << ReadInstallerLog();
  EXPECT_FALSE(WIFSIGNALED(installer->status()));
}

// The app is installed through the store after the engine: the store checks the device, confirms,
// takes the app and installs it while the window relays its progress.
TEST_F(WindowRun, TheStoresDeviceCheckAndAppInstallAfterTheEngine) {
  // Bits 0 (device check) and 2 (the app's progress on the window).
  testing_support::Devserver server(root_, Services(5, "com.example.game"), Packages());
  ASSERT_TRUE(server.ready());
  const json check = {
      {"contains", "openDeviceCheck"},
      {"play", {{{"env_check", {{"result", 1}}}, {"repeat", 2}, {"every_ms", 500}}, {{"env_check", {{"result", 3}}}}}}};
  // Handlers run on threads of their own, so a time between two verdicts orders nothing on a loaded
  // machine: the late verdict comes once the installer has acted on the confirmation (it asks the
  // store for the app).
  const json install = {
      {"contains", "installAndNoticeDownloader"},
      {"play",
       {{{"env_check", {{"result", 4}, {"msg", "too late"}}}},
        {{"app_install", {{"pkgname", "com.example.game"}, {"percents", {0.5, 0.95, 1}}, {"every_ms", 100}}}}}}};
  platform::SpawnResult store = StartStore(
      {{"answers", {{"1", {{"state", true}, {"webview_loaded", true}}}}}, {"on_protocol", {check, install}}});

  const int code = Run();
  StopStore(store);
  const std::string log = ReadInstallerLog();
  ASSERT_EQ(code, 0) << log;

  // The device check first, then the app, and once the store has installed it, the app's start;
  // the failed verdict after the confirmation counted for nothing.
  std::vector<std::string> urls;
  for (const json& packet : testing_support::ReadJsonLines(root_.dir() / "store.jsonl")) {
    if (packet.at("msg_id") == 10003) urls.push_back(packet.at("data").at("content").get<std::string>());
  }
  ASSERT_EQ(urls.size(), 3u) << testing::PrintToString(urls);
  EXPECT_TRUE(urls[0].starts_with("Tessaro://client/openDeviceCheck?isSdk=0&source=installer&pkgname=com.example.game&silent=1&report_info="))
      << urls[0];
  EXPECT_TRUE(urls[1].starts_with("Tessaro://app/installAndNoticeDownloader?")) << urls[1];
  EXPECT_TRUE(urls[2].starts_with("Tessaro://app/callAppAutoAdaptiveEnv?")) << urls[2];
  EXPECT_EQ(CountOf(log, "discard check environment result"), 1u) << log;
  EXPECT_EQ(CountOf(log, "check_env_failed_card"), 0u) << log;

  // The app's download fills the bar above the engine's 18 percent, then the store installs it.
  EXPECT_EQ(LinesAfter(log, "app download progress: "), std::vector<std::string>({"59", "95.9", "100"})) << log;
  EXPECT_EQ(LinesAfter(log, "app install state: "),
            std::vector<std::string>({"app_install_start, set progress max", "app_installing, set progress max"}))
      << log;
  EXPECT_EQ(CountOf(log, "app install complete"), 1u);
}

// The window's own quit while components install, with the close button locked, ends the run:
// the store's stop over IPC (from the SDK's peer), or a child installer's message (a download-only
// installer gets past the instance mark); headless and on a display. The install stage does not
// look at stops, so the quit lets the task go after its 3 s and the run ends with 103. The user's
// close stays locked out.
struct LockedQuit {
  const char* name;
  bool on_display;
  bool child_installer;  // else the store's stop
};

void PrintTo(const LockedQuit& c, std::ostream* out) { *out << c.name; }

class LockedQuitRun : public WindowRun, public ::testing::WithParamInterface<LockedQuit> {
 protected:
  // The setup program the quit let go still runs: it must not outlive the test.
  ~LockedQuitRun() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto setups = platform::SnapshotProcesses(u"Setup.exe");
      if (!setups || setups->empty() || std::chrono::steady_clock::now() > deadline) break;
      for (const platform::ProcessEntry& setup : *setups) ::kill(static_cast<pid_t>(setup.pid), SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST_P(LockedQuitRun, TheQuitEndsTheRunWhileTheCloseButtonIsLocked) {
  const LockedQuit& c = GetParam();
  std::unique_ptr<testing_support::XvfbServer> xvfb;
  if (c.on_display) {
    std::string why_not;
    xvfb = testing_support::XvfbServer::Start(&why_not);
    if (!xvfb) GTEST_SKIP() << why_not;
  }
  const std::string display = xvfb ? xvfb->display() : "";
  // The install stage stays on the setup program for longer than the test waits.
  DescribeSetup({{"delay_ms", 600000}});
  testing_support::Devserver server(root_, Services(0), Packages());
  ASSERT_TRUE(server.ready());
  auto installer = Spawn(display);
  ASSERT_TRUE(installer);
  auto ui = testing_support::UiTestClient::Connect(Socket());
  ASSERT_TRUE(ui);
  const std::optional<uint32_t> window = ui->WaitForWindow("velmora_install");
  ASSERT_TRUE(window);
  ASSERT_EQ(testing_support::WaitForProgramRuns("Setup.exe", 1, 90000).size(), 1u) << ReadInstallerLog();
  const std::optional<json> close = ui->Control(*window, "close_btn");
  ASSERT_TRUE(close);
  ASSERT_FALSE((*close)["enabled"].get<bool>()) << "the close button is locked while the component installs";

  // The user's close (the frame's) is swallowed: no quit box comes, the window stays in sight.
  ASSERT_TRUE(ui->Send({{"command", "close"}, {"window", *window}})["ok"].get<bool>());
  ASSERT_TRUE(ui->Control(*window, "close_btn"));  // on the window's thread, after the close
  const json windows = ui->Windows();
  ASSERT_EQ(windows.size(), 1u) << windows.dump();
  EXPECT_TRUE(windows[0]["visible"].get<bool>());

  std::unique_ptr<ChildProcess> child;
  const fs::path child_socket = root_.dir() / "child.sock";
  if (c.child_installer) {
    child = ChildProcess::Spawn(
        {testing_support::BinPath("TessaroInstaller").string(), "--install-action", "1", "--disable-self-update", "1",
         "--parent-installer-window-handle", std::to_string(*window)},
        {testing_support::UiTestSocketEnv(child_socket), "DISPLAY=" + display}, testing_support::ChildStderr::kInherit);
    ASSERT_TRUE(child);
    // The parent quits a second after the message: on the display's clock, or on the virtual one
    // that the test moves.
    if (!c.on_display) {
      bool received = false;
      for (int waited = 0; !received && waited < 600 && installer->Running(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        received = ReadInstallerLog().find("recieve child installer msg. delay exit") != std::string::npos;
      }
      ASSERT_TRUE(received) << ReadInstallerLog();
      ASSERT_TRUE(ui->Send({{"command", "advance"}, {"ms", 1000}})["ok"].get<bool>());
    }
  } else {
    const json stop = {{"code", 2}, {"app_id", ""}, {"source", ""}};
    testing_support::ProgramRun sent = testing_support::RunProgram(
        testing_support::BinPath("tessaro-ipc-peer"), {"--type", "20001", "--send", "10008", "50002", stop.dump()});
    ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  }
  EXPECT_EQ(installer->Wait(60000), impl::kInstStuckAtQuit) << ReadInstallerLog();
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(CountOf(log, "install_task exit stuck"), 1u) << log;
  EXPECT_EQ(CountOf(log, c.child_installer ? "recieve child installer msg. delay exit" : "[user-ctrl] stop"), 1u)
      << log;
  EXPECT_FALSE(fs::exists(root_.dir() / "windows" / std::to_string(*window))) << "the window left its entry";

  if (child) {
    // The child stays on its start card; the user ends it.
    auto child_ui = testing_support::UiTestClient::Connect(child_socket);
    ASSERT_TRUE(child_ui);
    ASSERT_TRUE(child_ui->WaitForWindow("velmora_install"));
    ASSERT_TRUE(child_ui->Send({{"command", "close"}, {"window", "velmora_install"}})["ok"].get<bool>());
    ASSERT_TRUE(child_ui->WaitForWindow("velmora_install_messagebox"));
    EXPECT_TRUE(child_ui->Click("velmora_install_messagebox", "confirm_btn"));
    EXPECT_EQ(child->Wait(30000), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LockedQuitRun,
                         ::testing::Values(LockedQuit{"StoreStopHeadless", false, false},
                                           LockedQuit{"ChildInstallerHeadless", false, true},
                                           LockedQuit{"StoreStopOnADisplay", true, false},
                                           LockedQuit{"ChildInstallerOnADisplay", true, true}),
                         [](const ::testing::TestParamInfo<LockedQuit>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace boot
