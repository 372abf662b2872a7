// The repair run on a machine whose store is installed but lacks its UI library: what it restores
// and renews, what the store and the program log see, and how it fails.
#include "src/impl/reinstall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/logger.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/registry_records.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_ids.h"
#include "platform/core/small_file.h"
#include "src/impl/context_menus.h"
#include "src/impl/launcher_shortcuts.h"
#include "src/install_directory.h"
#include "tests/impl/shortcut_test_support.h"
#include "tests/impl/task_test_support.h"
#include "tests/src/log_lines.h"
#include "tests/support/child_process.h"
#include "tests/support/event_log.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/run_program.h"

namespace impl {

using platform::WStringView;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using impl_test::kDesktop;
using impl_test::kLauncher;
using impl_test::kPrograms;
using platform::WString;
using namespace std::chrono_literals;

constexpr char16_t kVersionDir[] = u"C:\\Program Files\\Quillon\\Tessaro\\Application\\1.2.3.4";
constexpr char16_t kMenuProgram[] =
    u"C:\\Program Files\\Quillon\\Tessaro\\Application\\1.2.3.4\\win11_context_menu\\PCzqvContextMenuApp.exe";
// Installed by SetUp like the menu program, so its runs are recorded and ProgramArgs can list
// them.
constexpr char16_t kRegistrar[] = u"C:\\Windows\\System32\\regsvr32.exe";
constexpr char kClassicExtension[] = "C:\\Program Files\\Quillon\\Tessaro\\Application\\1.2.3.4\\context_menu_ext.dll";
// Uninstall entry whose values a successful repair writes and a failed one leaves absent.
constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaro";
constexpr char16_t kLinkName[] = u"QuillonTessaro-畅玩手机游戏.lnk";

// The store of this machine is installed but not fully: its versions and programs are there, its
// UI library is not; the data root keeps the library's backup.
class RepairRun : public impl_test::ShortcutMachine {
 protected:
  void SetUp() override {
    ShortcutMachine::SetUp();
    testing_support::EnableEventLog(root_);
    SetClientType(0);
    const WString product_key = base::MultiInst::Instance().GetRegKey(base::kComponentProduct);
    ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kLocalMachine, product_key, u"Version", u"1.2.3.4"));
    ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kLocalMachine,
                                     base::MultiInst::Instance().GetRegKey(base::kComponentApplication), u"Version",
                                     u"1.2.3.4"));
    for (const char16_t* program : {u"Tessaro.exe", u"TessaroEmulator.exe"}) Put(WString(kVersionDir) + u"\\" + program, "");
    Put(Backup(), backup_bytes_);
    testing_support::InstallProgram(kRegistrar);
    testing_support::InstallProgram(kMenuProgram);
    config::GConfig& config = engine_.config;
    config.install_config.velmora_main_version = "5.6.7.8";
    config.install_config.pullup_type = 1;
  }

  // The backup lives in this product instance's data directory under the name velmora.bak.
  static WString Backup() { return base::MultiInst::Instance().GetDataSubDir(base::kDataSelf, false) + u"velmora.bak"; }
  // The mapping is dereferenced without a check, so only paths that map onto the temporary machine
  // may be passed.
  static fs::path Host(WStringView path) { return *platform::ToHostPath(path); }
  static void Put(WStringView path, const std::string& bytes) {
    fs::create_directories(Host(path).parent_path());
    std::ofstream(Host(path), std::ios::binary) << bytes;
  }
  // nullopt when the library file is missing, which compares unequal to any content, empty
  // included.
  static std::optional<std::string> Library() { return platform::ReadSmallFile(Host(installer::GetStoreUiDllPath())); }

  // Codes of the install events the host received, in the order received.
  static std::vector<int32_t> EventCodes(impl_test::RecordingHost& host) {
    std::vector<int32_t> codes;
    for (const InstallEvent& event : host.calls_of<InstallEvent>()) codes.push_back(event.code);
    return codes;
  }
  // error_code of every installer_install_complete event, as the string the event log holds.
  static std::vector<std::string> InstallCompleteCodes() {
    std::vector<std::string> codes;
    for (const auto& event : testing_support::ReadEventLog()) {
      if (event.event == "installer_install_complete") codes.push_back(event.params.at("error_code"));
    }
    return codes;
  }
  // The image file names and arguments of the programs run, in order.
  static std::vector<json> ProgramArgs() {
    std::vector<json> runs;
    for (const json& run : testing_support::ProgramRuns()) runs.push_back(run.at("argv"));
    return runs;
  }

  // Runs the repair with the store peer listening; returns the packets the store took.
  std::vector<json> RepairWithStore(InstErrorCode expected) {
    // The peer writes each packet it receives here as one JSON line.
    const fs::path record = root_.dir() / "store.jsonl";
    // A peer of type 40001 takes the store's place; waiting for "ready" before IPC starts gives
    // the show-store packet a listener.
    auto store = testing_support::ChildProcess::Spawn(
        {testing_support::BinPath("tessaro-ipc-peer").string(), "--type", "40001", "--record", record.string()});
    EXPECT_TRUE(store->WaitForLine("ready"));
    ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);
    auto host = std::make_shared<impl_test::RecordingHost>();
    Reinstall repair(host, engine_.context());
    EXPECT_EQ(repair.Main(), expected);
    // A successful run reports start, install start, install end and complete, in that order.
    EXPECT_EQ(EventCodes(*host), std::vector<int32_t>({kInstStatusStart, kInstStatusInstallStart,
                                                       kInstStatusInstallEnd, kInstStatusComplete}));
    // Blocks until the peer has recorded one packet; IPC is shut down before the peer is killed.
    std::vector<json> packets = testing_support::WaitForJsonLines(record, 1);
    ipc::Uninit(ipc::IpcContext::Instance(), false);
    store->Kill(SIGTERM);
    store->Wait();
    return packets;
  }

  // Checks what a successful repair restores: the library equal to its backup, both links to the
  // launcher with the desktop mark, the .apk association, the uninstall entry, the open command, a
  // single show-store packet and one install_complete with code "0".
  void ExpectRepaired(const std::vector<json>& store_packets) {
    EXPECT_EQ(Library(), backup_bytes_) << "the library is its backup again";
    for (const char16_t* folder : {kDesktop, kPrograms}) {
      std::optional<platform::shell::ShellLink> link = LinkAt(folder, kLinkName);
      ASSERT_TRUE(link);
      EXPECT_EQ(link->path, kLauncher);
    }
    EXPECT_TRUE(base::RegistryMark(kDesktopLinkMark).IsSet());
    EXPECT_EQ(base::reg::GetString(base::reg::Hive::kLocalMachine, u"Software\\Classes\\.apk", u"", u""),
              u"Velmora.apk");
    EXPECT_EQ(base::reg::GetString(base::reg::Hive::kLocalMachine, kUninstallKey, u"DisplayName", u""),
              u"QuillonTessaro");
    EXPECT_EQ(base::reg::GetString(base::reg::Hive::kLocalMachine, kUninstallKey, u"DisplayVersion", u""), u"5.6.7.8");
    EXPECT_EQ(
        base::reg::GetString(base::reg::Hive::kLocalMachine, kUninstallKey, u"UninstallString", u""),
        u"\"C:\\Program Files\\Quillon\\Tessaro\\Application\\Uninstall.exe\" --oem-uninstall=0 --uninstall-entry=2");
    EXPECT_EQ(base::reg::GetString(base::reg::Hive::kClassesRoot, u"Tessaro\\shell\\open\\command", u"", u""),
              u"\"C:\\Program Files\\Quillon\\Tessaro\\Application\\TessaroLauncher.exe\" \"%1\"");
    ASSERT_EQ(store_packets.size(), 1u);
    EXPECT_EQ(store_packets[0].at("from"), ipc::VezkInstaller);
    EXPECT_EQ(store_packets[0].at("msg_id"), ipc::kMsgShowStore);
    EXPECT_EQ(store_packets[0].at("handle_self_ipc"), true);
    // Pull-up type 1 from SetUp becomes both flags true.
    EXPECT_EQ(store_packets[0].at("data"), json({{"show_main_window", true}, {"show_tray", true}}));
    EXPECT_EQ(InstallCompleteCodes(), std::vector<std::string>({"0"}));
    EXPECT_EQ(engine_.config.exit_code, 0);
  }

  // Seeded, so every run writes and expects the same content; the restored library is compared to
  // it byte for byte.
  const std::string backup_bytes_ = testing_support::PseudoRandomBytes(70000, 23);
  impl_test::TestEngine engine_;
};

// Build 22631 counts as Windows 11: the menu program runs with /i before regsvr32 silently
// registers the classic extension.
TEST_F(RepairRun, OnWindows11RestoresTheStoreAndRunsBothContextMenuSteps) {
  if (testing_support::RanInOwnProcess()) return;  // it starts the process's IPC
  root_.DescribeMachine({{"os", {{"build", 22631}}}});
  ExpectRepaired(RepairWithStore(kInstOk));
  EXPECT_EQ(ProgramArgs(), std::vector<json>({json({platform::Utf16ToUtf8(kMenuProgram), "/i"}),
                                              json({platform::Utf16ToUtf8(kRegistrar), "/s", kClassicExtension})}));
}

// Build 19045 is below the Windows 11 builds, so only regsvr32 runs.
TEST_F(RepairRun, OnWindows10RestoresTheStoreAndRegistersTheClassicMenuOnly) {
  if (testing_support::RanInOwnProcess()) return;  // it starts the process's IPC
  root_.DescribeMachine({{"os", {{"build", 19045}}}});
  ExpectRepaired(RepairWithStore(kInstOk));
  EXPECT_EQ(ProgramArgs(), std::vector<json>({json({platform::Utf16ToUtf8(kRegistrar), "/s", kClassicExtension})}));
}

// A file at the version folder's path keeps the library from being written. The run fails with
// kInstRepairFailed, reports an error event and code 107, logs the switch failure, and creates no
// link, registry value or program run.
TEST_F(RepairRun, ALibraryThatCannotBeMadeFailsTheRunBeforeAnythingElse) {
  if (testing_support::RanInOwnProcess()) return;  // it opens the process's log
  base::Logger::Instance().Open("velmora_install", std::ios::app);
  fs::remove_all(Host(kVersionDir));
  // Removing the folder first lets a plain file take its path.
  Put(kVersionDir, "a file where the library's folder belongs");
  base::FakeClock clock;
  // Auto-advance lets the retry pauses pass without real waiting, while the fake time still
  // records them: three tries and their pauses add up to 3s.
  clock.SetAutoAdvance(true);
  base::ScopedClockOverride use_clock(clock);
  const auto start = clock.Now();
  auto host = std::make_shared<impl_test::RecordingHost>();

  EXPECT_EQ(Reinstall(host, engine_.context()).Main(), kInstRepairFailed);
  base::Logger::Instance().Close();

  EXPECT_EQ(clock.Now() - start, 3s) << "three tries, each followed by its pause";
  EXPECT_EQ(engine_.config.exit_code, kInstRepairFailed);
  EXPECT_EQ(EventCodes(*host), std::vector<int32_t>({kInstStatusStart, kInstStatusInstallStart, kInstStatusError}));
  EXPECT_EQ(InstallCompleteCodes(), std::vector<std::string>({"107"}));
  size_t errors = 0;
  // Exactly one nv_error with code 107, although the write was tried three times.
  for (const auto& event : testing_support::ReadEventLog()) errors += event.event == "nv_error" && event.params.at("error_code") == "107";
  EXPECT_EQ(errors, 1u);
  EXPECT_THAT(testing_support::ReadLogLines(), testing::Contains(testing::Pair("Main", "switch to normal mode fail")));
  // Nothing after the library.
  EXPECT_FALSE(LinkAt(kDesktop, kLinkName));
  EXPECT_FALSE(LinkAt(kPrograms, kLinkName));
  // The .apk association is read from the current-user hive here and from the local-machine hive
  // in ExpectRepaired.
  EXPECT_EQ(base::reg::GetString(base::reg::Hive::kCurrentUser, u"Software\\Classes\\.apk", u"", u""), u"");
  EXPECT_EQ(base::reg::GetString(base::reg::Hive::kLocalMachine, kUninstallKey, u"DisplayName", u""), u"");
  EXPECT_TRUE(testing_support::ProgramRuns().empty());
}

// With no backup and no library folder, the folder is made, an empty library is written, the
// missing backup is logged, the three timed tries still pass and the run still succeeds.
TEST_F(RepairRun, WithoutABackupAnEmptyLibraryStandsInAndTheRunGoesOn) {
  if (testing_support::RanInOwnProcess()) return;  // it opens the process's log
  base::Logger::Instance().Open("velmora_install", std::ios::app);
  fs::remove(Host(Backup()));
  fs::remove_all(Host(kVersionDir));  // the library's folder is made
  config::GConfig& config = engine_.config;
  // Both link options are off, so neither folder gets a link.
  config.install_config.create_desktop_link = 0;
  config.install_config.create_start_menu_link = 0;
  base::FakeClock clock;
  clock.SetAutoAdvance(true);
  base::ScopedClockOverride use_clock(clock);
  const auto start = clock.Now();

  // No store peer listens in this test, yet the return code is kInstOk.
  EXPECT_EQ(Reinstall(std::make_shared<impl_test::RecordingHost>(), engine_.context()).Main(), kInstOk);
  base::Logger::Instance().Close();

  EXPECT_EQ(clock.Now() - start, 3s) << "three tries, each followed by its pause";
  EXPECT_EQ(Library(), "");
  bool logged = false;
  for (const auto& [function, message] : testing_support::ReadLogLines()) {
    // Any log line mentioning "backup missing" counts, whatever function wrote it.
    logged |= message.find("backup missing") != std::string::npos;
  }
  EXPECT_TRUE(logged) << "a missing backup does not pass silently";
  EXPECT_EQ(InstallCompleteCodes(), std::vector<std::string>({"0"}));
  // No links by the options; everything else as usual.
  EXPECT_TRUE(platform::shell::ListShellLinks(kDesktop).empty());
  EXPECT_TRUE(platform::shell::ListShellLinks(kPrograms).empty());
  EXPECT_EQ(base::reg::GetString(base::reg::Hive::kCurrentUser, u"Software\\Classes\\.apk", u"", u""), u"Velmora.apk");
  EXPECT_EQ(base::reg::GetString(base::reg::Hive::kLocalMachine, kUninstallKey, u"DisplayName", u""),
            u"QuillonTessaro");
}

// Pull-up type 1 shows tray and main window, 2 only the main window, 3 neither.
// BuildShowWindowJson takes the tray flag first, leaves out a key whose optional is empty and
// returns null JSON when both are empty.
TEST(RepairOptions, ShowWindowMessageFollowsThePullUpType) {
  struct Case {
    int32_t pullup;
    const char* message;
  };
  const Case cases[] = {{1, R"({"show_main_window":true,"show_tray":true})"},
                        {2, R"({"show_main_window":true,"show_tray":false})"},
                        {3, R"({"show_main_window":false,"show_tray":false})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pullup);
    config::InstallConfig config;
    config.pullup_type = c.pullup;
    const RepairOptions options = RepairOptionsFromConfig(config);
    EXPECT_EQ(BuildShowWindowJson(options.show_tray, options.show_main_window).dump(), c.message);
  }
  EXPECT_EQ(BuildShowWindowJson(std::nullopt, false).dump(), R"({"show_main_window":false})");
  EXPECT_TRUE(BuildShowWindowJson(std::nullopt, std::nullopt).is_null());
}

// Reuses the repair machine to call RegisterContextMenus on its own, without a full repair run.
class ContextMenus : public RepairRun {};

// Build 22000 already counts as Windows 11, and high flag bits in the build don't change that.
// Version 6.3 runs no step, while 6.4 registers the classic menu. A machine without the version
// call runs no step, yet every case returns true.
TEST_F(ContextMenus, TheStepsFollowTheWindowsVersion) {
  const json registrar = {platform::Utf16ToUtf8(kRegistrar), "/s", kClassicExtension};
  const json menu = {platform::Utf16ToUtf8(kMenuProgram), "/i"};
  struct Case {
    const char* what;
    json os;
    std::vector<json> runs;
  };
  const Case cases[] = {
      {"Windows 11", {{"major", 10}, {"minor", 0}, {"build", 22000}}, {menu, registrar}},
      {"Windows 10", {{"major", 10}, {"minor", 0}, {"build", 19045}}, {registrar}},
      {"a Windows 11 build with flag bits", {{"major", 10}, {"minor", 0}, {"build", 22631}, {"build_flags", 0xF0000000u}}, {menu, registrar}},
      {"Windows 8.1 reporting 6.3", {{"major", 6}, {"minor", 3}, {"build", 9600}}, {}},
      {"6.4", {{"major", 6}, {"minor", 4}, {"build", 9841}}, {registrar}},
      {"no version call", {{"ntdll", false}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The run record is cleared so ProgramArgs shows this case's runs only.
    fs::remove(root_.dir() / "programs.jsonl");
    root_.DescribeMachine({{"os", nullptr}});
    root_.DescribeMachine({{"os", c.os}});
    EXPECT_TRUE(RegisterContextMenus());
    EXPECT_EQ(ProgramArgs(), c.runs);
  }
}

TEST_F(ContextMenus, AFailedStepFailsTheResultTheAssistantsDoesNot) {
  root_.DescribeMachine({{"os", {{"build", 22631}}}});
  // An assistant extension in the version folder adds a final regsvr32 run to every case.
  Put(WString(kVersionDir) + u"\\VelmoraAiAssistantContextMenu.dll", "");
  struct Case {
    const char* what;
    std::function<void()> spoil;
    bool result;
  };
  const Case cases[] = {
      {"all exit with 0", [] {}, true},
      {"the menu program fails", [] { testing_support::DescribeProgram("PCzqvContextMenuApp.exe", {{"exit_code", 1}}); },
       false},
      {"the menu program is missing", [] { fs::remove(Host(kMenuProgram)); }, false},
      {"regsvr32 fails", [] { testing_support::DescribeProgram("regsvr32.exe", {{"exit_code", 3}}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root_.dir() / "programs.jsonl");
    // Program descriptions from an earlier case are dropped and the menu program is reinstalled,
    // since one case deletes it.
    fs::remove(root_.dir() / "programs.json");
    testing_support::InstallProgram(kMenuProgram);
    c.spoil();
    EXPECT_EQ(RegisterContextMenus(), c.result);
    // The assistant's extension is registered last, whatever came before.
    std::vector<json> runs = ProgramArgs();
    ASSERT_FALSE(runs.empty());
    // The assistant's step names the registrar bare as regsvr32, unlike the full path of the
    // classic step.
    EXPECT_EQ(runs.back(), json({"regsvr32", "/s",
                                 "C:\\Program Files\\Quillon\\Tessaro\\Application\\1.2.3.4\\VelmoraAiAssistantContextMenu.dll"}));
  }
}

}  // namespace

}  // namespace impl
