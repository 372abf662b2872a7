// The installer executable from start to exit, in fresh machine roots.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "src/impl/firewall_rules.h"
#include "tests/boot/installer_run.h"
#include "tests/support/described_cpu.h"
#include "tests/support/ui_test_client.h"

using platform::Hive;

namespace boot {

using namespace boot_test;

namespace {

class InstallerRun : public ::testing::Test {
 protected:
  InstallerRun() { PrepareMachine(root_); }
  testing_support::TempMachineRoot root_;
};

// "OTable.db", which the new-install task opens when it is made.
bool OemTableExists() {
  base::MultiInst::Instance().Init(u"Tessaro");
  auto host = platform::ToHostPath(
      platform::winpath::Join(base::MultiInst::Instance().GetDataSubDir(base::kDataDb, false), u"OTable.db"));
  return host && std::filesystem::is_regular_file(*host);
}

bool IsSvidText(const platform::WString& svid) {
  return std::regex_match(platform::Utf16ToUtf8(svid), std::regex("[0-9a-f]{32}"));
}

}  // namespace

TEST_F(InstallerRun, SilentRunStartsRunsAndShutsDownInOrder) {
  ASSERT_EQ(RunInstaller({"--mode", "2"}), 0);

  const std::string log = ReadInstallerLog();
  const size_t start = log.find("] log start");
  const size_t cmd = log.find("[Initialize]: [cmd]: ");
  const size_t arch = log.find("[Initialize]: [Architecture]: x64");
  const size_t silent = log.find("[WinMain]: Installed with silent mode");
  const size_t task = log.find("[WinMain]: not install zqv");
  const size_t end = log.find("] log end");
  ASSERT_NE(start, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(start, cmd);
  EXPECT_LT(cmd, arch);
  EXPECT_LT(arch, silent);
  EXPECT_LT(silent, task);
  EXPECT_LT(task, end);
  EXPECT_NE(log.find("--mode 2", cmd), std::string::npos);
  // Nothing is written after the end banner but its rule.
  EXPECT_EQ(log.find('[', end + 1), std::string::npos);

  // Start-up's app-detail query fails too (no service answers here); it is set apart from the rest.
  std::vector<LoggedEvent> events, app_detail;
  for (const auto& event : testing_support::ReadEventLog()) {
    const bool is_app_detail = event.event == "cgi_monitor" &&
                               event.params.at("cgi_request_url").ends_with("/v3/vezk_get_app_detail");
    (is_app_detail ? app_detail : events).push_back(event);
  }
  ASSERT_FALSE(app_detail.empty());
  for (const auto& event : app_detail) {
    EXPECT_EQ(event.params.at("cgi_request_result"), "-1");
    EXPECT_NE(event.params.at("cgi_request_body").find(R"("pkg_name":"")"), std::string::npos);
  }
  // The install-source query first, then the stage of the whole run: begun, ended at shutdown; the
  // environment status beside it.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].event, "cgi_monitor");
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "-1");
  EXPECT_EQ(events[1].event, "installer_stage");
  const std::map<std::string, std::string> stage_begun{
      {"state", "0"}, {"begin", "1"}, {"type", "0"}, {"duration", "0"}, {"error_code", "0"}};
  EXPECT_EQ(testing_support::ParamsOf(events[1], stage_begun), stage_begun);
  EXPECT_EQ(events[1].params.at("brand_code"), "0") << "with the common parameters";
  const auto stages = EventsNamed("installer_stage");
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[1].params.at("begin"), "0");
  EXPECT_EQ(stages[1].params.at("error_code"), "0");
  EXPECT_GE(std::stoll(stages[1].params.at("duration")), 0);
  const auto env = EventsNamed("env_status");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].params.at("source"), "TessaroInstaller.exe");
  EXPECT_TRUE(EventsNamed("nv_error").empty());

  EXPECT_TRUE(IsSvidText(Svid(Hive::kLocalMachine))) << platform::Utf16ToUtf8(Svid(Hive::kLocalMachine));
  EXPECT_EQ(Svid(Hive::kCurrentUser), Svid(Hive::kLocalMachine));
  EXPECT_EQ(FirewallList(root_).find("Velmora Installer"), std::string::npos);
  EXPECT_TRUE(OemTableExists());
}

TEST_F(InstallerRun, ShutdownStoresTheRunsIpcStatistics) {
  ASSERT_EQ(RunInstaller({"--mode", "2"}), 0);
  // A silent run that sends and receives nothing stores empty totals, in the user's product key.
  for (const char16_t* name : {u"ipc_send_analysis", u"ipc_recv_analysis"}) {
    EXPECT_EQ(base::reg::GetString(Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", name, u"none"), u"[]")
        << platform::Utf16ToUtf8(name);
  }
}

TEST_F(InstallerRun, SecondRunKeepsSvidAndAppendsToTheLog) {
  ASSERT_EQ(RunInstaller({"--mode", "2"}), 0);
  const platform::WString first = Svid(Hive::kLocalMachine);
  ASSERT_TRUE(IsSvidText(first));
  // A stale value in one hive is put right by the next run.
  ASSERT_TRUE(base::reg::SetString(Hive::kCurrentUser, kEnvKey, u"svid", u"stale"));

  ASSERT_EQ(RunInstaller({"--mode", "2"}), 0);
  EXPECT_EQ(Svid(Hive::kLocalMachine), first);
  EXPECT_EQ(Svid(Hive::kCurrentUser), first);
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(CountOf(log, "] log start"), 2u);
  EXPECT_EQ(CountOf(log, "] log end"), 2u);
  EXPECT_EQ(EventsNamed("installer_stage").size(), 4u);
}

TEST_F(InstallerRun, LeftoverFirewallRuleIsGoneAfterTheRun) {
  // A rule of that name left by an earlier run that never shut down, for another program.
  impl::FirewallRules::AddRule(u"Velmora Installer", u"C:\\Old\\TessaroInstaller.exe");
  ASSERT_NE(FirewallList(root_).find("Velmora Installer"), std::string::npos);
  ASSERT_EQ(RunInstaller({"--mode", "2"}), 0);
  EXPECT_EQ(FirewallList(root_).find("Velmora Installer"), std::string::npos);
}

TEST_F(InstallerRun, LeftoverInstallResourcesAreRemoved) {
  const auto temp = platform::ToHostPath(platform::winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro"));
  ASSERT_TRUE(temp);
  const auto resources = *temp / "install-resources";
  std::filesystem::create_directories(resources / "skins");
  std::ofstream(resources / "skins" / "a.png") << "png";
  // Something outside, reached through a link inside, stays.
  const auto outside = root_.dir() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  std::filesystem::create_directory_symlink(outside, resources / "link");

  ASSERT_EQ(RunInstaller({"--mode", "2"}), 0);
  // The new install task makes the folder afresh, for the archive library it will write there.
  EXPECT_FALSE(std::filesystem::exists(resources / "skins"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(resources / "link")));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(*temp / "velmora_install.log"));
}

// A run whose threads have all ended ends through exit(), its objects destroyed in order. The exit
// hold that a test asks for (settings.json "exit_hold_ms") comes after all of that, as the last
// thing on standard error; without the setting there is none.
TEST_F(InstallerRun, AnEndInOrderIsHeldAtItsVeryEndOnlyWhenATestAsks) {
  for (const int hold_ms : {0, 1500}) {
    root_.SetSettings({{"exit_hold_ms", hold_ms}});
    const auto started = std::chrono::steady_clock::now();
    const testing_support::ProgramRun run =
        testing_support::RunProgram(testing_support::BinPath("TessaroInstaller"), {"--mode", "2", "--install-action", "3"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(run.exit_code, 0) << hold_ms << run.err;
    if (hold_ms == 0) {
      EXPECT_EQ(run.err.find("exit held"), std::string::npos) << run.err;
      continue;
    }
    EXPECT_TRUE(run.err.ends_with("exit held\n")) << run.err;
    EXPECT_GE(took, std::chrono::milliseconds(hold_ms));
  }
}

// The run mode as the command line asks for it, with nothing installed: only mode 2 is silent.
// The window is driven through its test-control channel: install mode 1 starts the install at
// once; the others wait on the start card until the agreement is ticked and the button pressed.
TEST_F(InstallerRun, RunModeFollowsTheModeOption) {
  struct Case {
    std::vector<std::string> args;
    bool silent;
    bool start_card;
  } cases[] = {
      {{"--mode", "2"}, true, false},
      {{"--mode", "0"}, false, true},
      {{"--mode", "1"}, false, false},
      {{}, false, true},
      {{"--mode", "x"}, false, true},  // does not read: the default mode
  };
  for (const Case& c : cases) {
    testing_support::TempMachineRoot root;
    PrepareMachine(root);
    root.SetSettings({{"ui_backend", "headless"}});
    std::string name = c.args.empty() ? "(none)" : c.args[1];
    const std::filesystem::path socket = root.dir() / "ui.sock";
    std::vector<std::string> argv = {testing_support::BinPath("TessaroInstaller").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--install-action", "3"});
    auto run = ChildProcess::Spawn(argv, {testing_support::UiTestSocketEnv(socket)}, testing_support::ChildStderr::kInherit);
    ASSERT_TRUE(run) << name;
    if (!c.silent) {
      auto ui = testing_support::UiTestClient::Connect(socket);
      ASSERT_TRUE(ui) << name;
      ASSERT_TRUE(ui->WaitForWindow("velmora_install")) << name;
      if (c.start_card) {
        const auto button = ui->Control("velmora_install", "install_btn");
        ASSERT_TRUE(button) << name;
        EXPECT_FALSE((*button)["enabled"].get<bool>()) << name;
        EXPECT_TRUE(ui->Click("velmora_install", "authorize_option")) << name;
        EXPECT_TRUE(ui->Click("velmora_install", "install_btn")) << name;
      }
    }
    ASSERT_EQ(run->Wait(30000), 0) << name;
    const std::string log = ReadInstallerLog();
    EXPECT_EQ(log.find("Installed with silent mode") != std::string::npos, c.silent) << name;
    // The silent run reports its start, and its completion when the task (running no stage) ends.
    EXPECT_EQ(EventsNamed("common_action").size(), c.silent ? 2u : 0u) << name;
    // The window ran its install from its start card (or at once in mode 1) and ended on the task's
    // completion.
    EXPECT_EQ(log.find("NotifyComplete") != std::string::npos, true) << name;
    EXPECT_EQ(EventsNamed("installer_stage").size(), c.silent ? 2u : 3u) << name;
    // Nothing is installed, so every mode gets the new-install task.
    EXPECT_NE(log.find("not install zqv"), std::string::npos) << name;
    EXPECT_NE(log.find("install task made"), std::string::npos) << name;
  }
}

// env_status carries the machine's facts as the machine describes them.
TEST_F(InstallerRun, EnvStatusReportsTheMachinesFacts) {
  using testing_support::DescribedCpu;
  struct Case {
    const char* name;
    nlohmann::json cpuid;
    bool slat, firmware;
    const char* board;
    const char16_t* sdk_down_ret;  // nullptr: absent
    std::map<std::string, std::string> want;
  } cases[] = {
      {"intel under hyper-v", DescribedCpu("GenuineIntel").Vmx().HyperV().Table(), true, true, "Contoso", u"7",
       {{"hyperv_state", "1"}, {"vt_state", "1"}, {"vt_support", "1"}, {"ept_state", "1"},
        {"base_board_vendor", "Contoso"}, {"exit_code", "7"}}},
      {"amd without svm", DescribedCpu("AuthenticAMD").Table(), false, false, "Board Maker", nullptr,
       {{"hyperv_state", "0"}, {"vt_state", "0"}, {"vt_support", "0"}, {"ept_state", "0"},
        {"base_board_vendor", "BoardMaker"}, {"exit_code", ""}}},
      {"another vendor", DescribedCpu("CentaurHauls").Vmx().Table(), true, false, "", nullptr,
       {{"hyperv_state", "0"}, {"vt_state", "0"}, {"vt_support", "-1"}, {"ept_state", "1"},
        {"base_board_vendor", ""}, {"exit_code", ""}}},
  };
  for (const Case& c : cases) {
    testing_support::TempMachineRoot root;
    PrepareMachine(root);
    root.DescribeMachine({{"cpuid", c.cpuid},
                          {"processor_features", {{"20", c.slat}, {"21", c.firmware}}},
                          {"wmi", {{"Win32_BaseBoard", {{{"Manufacturer", c.board}}}}}}});
    if (c.sdk_down_ret) {
      ASSERT_TRUE(base::reg::SetString(Hive::kLocalMachine, kEnvKey, u"MsSdkDownRet", c.sdk_down_ret));
    }
    ASSERT_EQ(RunInstaller({"--mode", "2"}), 0) << c.name;
    const auto env = EventsNamed("env_status");
    ASSERT_EQ(env.size(), 1u) << c.name;
    auto want = c.want;
    want["source"] = "TessaroInstaller.exe";
    EXPECT_EQ(env[0].params, want) << c.name;
  }
}

}  // namespace boot
