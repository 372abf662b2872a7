// The single-instance mark: which installers block which, and what a refused start does.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "src/boot/initialize.h"
#include "tests/boot/installer_run.h"
#include "base/text_conv.h"
#include "tests/support/devserver.h"
#include "tests/support/full_shared_memory.h"
#include "tests/support/ui_test_client.h"
#include "tests/ui/test_window.h"

using platform::Hive;

namespace boot {

using namespace boot_test;

namespace {

class InstanceMark : public ::testing::Test {
 protected:
  InstanceMark() { PrepareMachine(root_); }
  testing_support::TempMachineRoot root_;
};

}  // namespace

TEST_F(InstanceMark, HeldMarkRefusesASilentStartWithError101) {
  HeldMutex other(root_, "Global\\TessaroInstaller.exe");
  ASSERT_TRUE(other.held());
  const auto resources =
      platform::ToHostPath(platform::winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro\\install-resources"));
  ASSERT_TRUE(resources);
  std::filesystem::create_directories(*resources);

  ASSERT_EQ(RunInstaller({"--mode", "2"}, std::chrono::seconds(20)), 0);

  const auto errors = EventsNamed("nv_error");
  ASSERT_EQ(errors.size(), 1u);
  const std::map<std::string, std::string> error_101{{"error_code", "101"},     {"detail_code_0", "0"},
                                                      {"detail_code_1", "0"},       {"detail_code_2", "0"},
                                                      {"detail_code_3", "0"},       {"error_message", ""},
                                                      {"error_message_1", ""},      {"error_message_2", ""}};
  EXPECT_EQ(testing_support::ParamsOf(errors[0], error_101), error_101);
  // Shutdown still runs: the stage ends, the rule goes and the log is closed.
  const auto stages = EventsNamed("installer_stage");
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[1].params.at("begin"), "0");
  EXPECT_EQ(FirewallList(root_).find("Velmora Installer"), std::string::npos);
  const std::string log = ReadInstallerLog();
  EXPECT_NE(log.find("] log end"), std::string::npos);
  // The run itself never starts: no mode, no svid, no environment report, no clean-up.
  EXPECT_EQ(log.find("Installed with silent mode"), std::string::npos);
  EXPECT_EQ(log.find("message box"), std::string::npos);
  EXPECT_TRUE(EventsNamed("env_status").empty());
  EXPECT_EQ(Svid(Hive::kLocalMachine), u"");
  EXPECT_TRUE(std::filesystem::exists(*resources));
  base::MultiInst::Instance().Init(u"Tessaro");
  const auto db = platform::ToHostPath(base::MultiInst::Instance().GetDataSubDir(base::kDataDb, false));
  ASSERT_TRUE(db);
  EXPECT_FALSE(std::filesystem::exists(*db / "OTable.db"));
}

// A windowed installer refused by the mark shows the real box, driven here as a user would through
// its test-control channel; its confirm ends the run, and the running installer's window (a plain
// window of this process) comes to the front.
TEST_F(InstanceMark, WindowedRefusalShowsTheBoxThenBringsTheRunningWindowUp) {
  struct Case {
    std::vector<std::string> args;
    const char16_t* title;
    const char16_t* text;
  } cases[] = {
      {{"--mode", "0"}, u"下载提示", u"检测到有另一安装进程运行中。"},
      {{"--mode", "0", "--sdk-product", "Tarnvik"}, u"提示", u"检测到Lumora引擎已在运行中，请稍候"},
      {{"--mode", "0", "--sdk-product", "tarnvik"}, u"下载提示", u"检测到有另一安装进程运行中。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    testing_support::TempMachineRoot root;
    PrepareMachine(root);
    root.SetSettings({{"ui_backend", "headless"}});
    HeldMutex held(root, "Global\\TessaroInstaller.exe");
    ASSERT_TRUE(held.held());

    // The running installer's window, minimised; a second window of this thread keeps its loop.
    std::atomic<ui_test::TestWindow*> pump_window{nullptr};
    std::thread ui_thread([&] {
      ui_test::TestWindow running("none.xml", "velmora_install");
      ui_test::TestWindow pump("none.xml", "refusal_test_pump");
      ASSERT_TRUE(running.Create(0, u"Installer", {}));
      ASSERT_TRUE(pump.Create(0, u"Pump", {}));
      running.Minimize();
      pump_window = &pump;
      pump.ShowModal();
    });
    // Whatever fails below, the window's thread ends before the test leaves.
    struct Joiner {
      std::atomic<ui_test::TestWindow*>& pump;
      std::thread& thread;
      ~Joiner() {
        if (pump.load() != nullptr) pump.load()->Close(1);
        if (thread.joinable()) thread.join();
      }
    } joiner{pump_window, ui_thread};
    ASSERT_NE(ui_test::WaitForWindow("refusal_test_pump"), 0u);
    auto running_visible = [] {
      for (const ui::WindowSummary& window : ui::KitDriver().Windows()) {
        if (window.class_name == "velmora_install") return window.visible;
      }
      return false;
    };

    const std::filesystem::path socket = root.dir() / "ui.sock";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--install-action", "3"});
    args.insert(args.begin(), testing_support::BinPath("TessaroInstaller").string());
    auto installer = ChildProcess::Spawn(args, {testing_support::UiTestSocketEnv(socket)});
    ASSERT_NE(installer, nullptr);
    auto ui = testing_support::UiTestClient::Connect(socket);
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(ui->WaitForWindow("velmora_install_messagebox"));
    const nlohmann::json windows = ui->Windows();
    ASSERT_EQ(windows.size(), 1u) << windows.dump();
    EXPECT_EQ(windows[0]["caption"], "QuillonLumora") << "the configuration's display_name";
    EXPECT_EQ(windows[0]["width"], 464);
    EXPECT_EQ((*ui->Control("velmora_install_messagebox", "title_label"))["text"], base::WideToUtf8(c.title));
    EXPECT_EQ((*ui->Control("velmora_install_messagebox", "content_label"))["text"], base::WideToUtf8(c.text));
    EXPECT_EQ((*ui->Control("velmora_install_messagebox", "confirm_btn"))["text"], "确认");
    EXPECT_EQ((*ui->Control("velmora_install_messagebox", "cancel_btn"))["shown"], false);
    EXPECT_FALSE(running_visible());
    EXPECT_TRUE(ui->Click("velmora_install_messagebox", "confirm_btn"));
    EXPECT_EQ(installer->Wait(20000), 0);

    EXPECT_NE(ui_test::WaitForWindow("velmora_install", [](const ui::WindowSummary& w) { return w.visible; }), 0u)
        << "the running installer's window stayed down";
    pump_window.load()->Close(1);
    ui_thread.join();
    pump_window = nullptr;
    EXPECT_EQ(EventsNamed("nv_error").size(), 1u);
    std::vector<std::string> exposed, clicked;
    for (const auto& event : EventsNamed("nv_imp")) exposed.push_back(event.params.at("card_id"));
    for (const auto& event : EventsNamed("nv_clck")) clicked.push_back(event.params.at("element_id"));
    EXPECT_EQ(std::count(exposed.begin(), exposed.end(), "existing_install_card"), 5);
    EXPECT_EQ(clicked, std::vector<std::string>{"confirm_btn"});
    EXPECT_EQ(EventsNamed("nv_imp_end").size(), 5u);
  }
}

// Which mark an installer takes, and so which other installer refuses it: one installer run each.
struct MarkCase {
  const char* name;
  const char* held;
  std::vector<std::string> args;
  bool elevated;
  bool refused;
};

void PrintTo(const MarkCase& mark, std::ostream* out) { *out << mark.name; }

// Download-only installers of channel 5.
const std::vector<std::string> kDownloadOnly = {"--mode", "2", "--install-action", "1", "--force-channel", "5"};

const MarkCase kMarkCases[] = {
    {"InstallUnderTheGlobalMark", "Global\\TessaroInstaller.exe", {"--mode", "2", "--install-action", "0"}, true, true},
    {"NotElevatedUnderGlobal", "Global\\TessaroInstaller.exe", {"--mode", "2", "--install-action", "2"}, false, true},
    // The mark is always global.
    {"InstallBesideALocalMark", "TessaroInstaller.exe", {"--mode", "2"}, true, false},
    // One mark per channel, global only when elevated.
    {"DownloadOnlyBesideTheInstallsMark", "Global\\TessaroInstaller.exe", kDownloadOnly, true, false},
    {"DownloadOnlyUnderItsChannelsMark", "Global\\TessaroInstaller.exe-5", kDownloadOnly, true, true},
    {"DownloadOnlyBesideAnotherChannelsMark", "Global\\TessaroInstaller.exe-6", kDownloadOnly, true, false},
    {"DownloadOnlyNotElevatedUnderItsLocalMark", "TessaroInstaller.exe-5", kDownloadOnly, false, true},
    {"DownloadOnlyNotElevatedBesideTheGlobalMark", "Global\\TessaroInstaller.exe-5", kDownloadOnly, false, false},
};

class InstanceMarkName : public InstanceMark, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(InstanceMarkName, FollowsInstallActionChannelAndElevation) {
  const MarkCase& c = GetParam();
  root_.DescribeMachine({{"elevated", c.elevated}});
  // An installer that is not refused runs its download stage: the list it gets keeps nothing.
  testing_support::Devserver services(root_, {{"client_update",
                                               {{"default",
                                                 {{"version", "1.0.0.0"},
                                                  {"components",
                                                   {{{"type", 9},
                                                     {"name", "Unused"},
                                                     {"size", 1},
                                                     {"md5", "00"},
                                                     {"version", "1"},
                                                     {"url", "http://127.0.0.1:9/Unused.7z"}}}}}}}}});
  ASSERT_TRUE(services.ready());
  HeldMutex held(root_, c.held);
  ASSERT_TRUE(held.held()) << c.held;
  ASSERT_EQ(RunInstaller(c.args, std::chrono::seconds(20)), 0);
  EXPECT_EQ(EventsNamed("nv_error").size(), c.refused ? 1u : 0u);
  EXPECT_EQ(ReadInstallerLog().find("not install zqv") == std::string::npos, c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstanceMarkName, ::testing::ValuesIn(kMarkCases),
                         [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// In one process: the mark is taken once, seen as held by a second taker, and given up by the
// rule that took it.
TEST_F(InstanceMark, SetAndClearInOneProcess) {
  EXPECT_EQ(SetInstallerInstanceMark(7, 1, false), base::MarkState::kMade);
  EXPECT_EQ(SetInstallerInstanceMark(7, 1, false), base::MarkState::kHeld);
  EXPECT_FALSE(ClearInstallerInstanceMark(7, 1, true));  // another name: nothing held there
  EXPECT_TRUE(ClearInstallerInstanceMark(7, 1, false));
  EXPECT_FALSE(ClearInstallerInstanceMark(7, 1, false));
  EXPECT_EQ(SetInstallerInstanceMark(7, 1, false), base::MarkState::kMade);  // free again
  EXPECT_TRUE(ClearInstallerInstanceMark(7, 1, false));

  EXPECT_EQ(SetInstallerInstanceMark(7, 0, false), base::MarkState::kMade);
  EXPECT_EQ(SetInstallerInstanceMark(9, 3, true), base::MarkState::kHeld);  // every other action shares the one mark
  EXPECT_TRUE(ClearInstallerInstanceMark(1, 2, false));
}

// Any account can fill /dev/shm. A mark that finds no room is no other installer: the run fails,
// says so, installs nothing, and reports no refusal (error 101).
TEST_F(InstanceMark, AFullSharedMemoryFailsTheStartInsteadOfPassingForAnotherInstaller) {
  const std::string installer = testing_support::BinPath("TessaroInstaller").string();
  auto run = ChildProcess::Fork([&](int) {
    std::string why;
    if (!testing_support::UseFullSharedMemory(0, &why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return testing_support::kNoPrivateSharedMemory;
    }
    const char* argv[] = {installer.c_str(), "--mode", "2", "--install-action", "0", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    return 126;
  });
  ASSERT_NE(run, nullptr);
  const int code = run->Wait(30000);
  if (code == testing_support::kNoPrivateSharedMemory) GTEST_SKIP() << "no /dev/shm of its own for a child here";

  EXPECT_EQ(code, 112) << "the disk-full error, not 0";
  const std::string log = ReadInstallerLog();
  EXPECT_NE(log.find("the single-instance mark cannot be made (error 112): the installer does not run"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("not install zqv"), std::string::npos) << log;
  EXPECT_TRUE(EventsNamed("nv_error").empty());
  // Shutdown still ran in order.
  EXPECT_NE(log.find("] log end"), std::string::npos);
  EXPECT_EQ(FirewallList(root_).find("Velmora Installer"), std::string::npos);
}

}  // namespace boot
