// The installer as a process on a machine whose app store is installed but not fully (its UI library
// is gone, its backup kept): start-up picks the window and the repair task, the window runs the
// repair, and the store is restored and handed over to.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/host_path.h"
#include "platform/core/small_file.h"
#include "platform/process/process.h"
#include "platform/shell/shell_link.h"
#include "src/impl/com_call_scope.h"
#include "tests/boot/installer_run.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"

namespace boot {

namespace {

namespace fs = std::filesystem;
using namespace boot_test;
using json = nlohmann::json;
using base::reg::Hive;
using platform::WString;

// Written as the product's InstallPath in SetUp; every other path below sits under it, and the
// uninstall string checked later is expected to start from it.
constexpr char16_t kInstallPath[] = u"C:\\Program Files\\Quillon\\Tessaro";
constexpr char16_t kVersionDir[] = u"C:\\Program Files\\Quillon\\Tessaro\\Application\\1.2.3.4";
constexpr char16_t kStore[] = u"C:\\Program Files\\Quillon\\Tessaro\\Application\\1.2.3.4\\Tessaro.exe";
constexpr char16_t kLauncher[] = u"C:\\Program Files\\Quillon\\Tessaro\\Application\\TessaroLauncher.exe";
constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaro";
// The repair must leave a shortcut of this exact name both on the desktop and in the start menu's
// programs folder, each pointing at kLauncher.
constexpr char16_t kLinkName[] = u"QuillonTessaro-畅玩手机游戏.lnk";
constexpr char16_t kDesktop[] = u"C:\\Users\\tessaro\\Desktop";
constexpr char16_t kPrograms[] = u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
// Written as the backup's bytes; after the run the restored UI library must hold exactly these
// bytes, which shows it was copied from the backup.
constexpr char kBackup[] = "the store's UI library";

class RepairRun : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareMachine(root_);
    root_.SetSettings({{"ui_backend", "headless"}});
    // Initialised before the backup's folder is asked of the same instance below.
    base::MultiInst::Instance().Init(u"Tessaro");
    const WString engine_key = WString(kProductKey) + u"\\TessaroEmulator";
    ASSERT_TRUE(base::reg::SetString(Hive::kLocalMachine, kProductKey, u"InstallPath", kInstallPath));
    ASSERT_TRUE(base::reg::SetString(Hive::kLocalMachine, kProductKey, u"Version", u"3.1.0.0"));
    ASSERT_TRUE(base::reg::SetQword(Hive::kLocalMachine, kProductKey, u"ClientType", 0));
    ASSERT_TRUE(base::reg::SetString(Hive::kLocalMachine, engine_key, u"Version", u"1.2.3.4"));
    Put(WString(kVersionDir) + u"\\TessaroEmulator.exe", "");
    Put(base::MultiInst::Instance().GetDataSubDir(base::kDataSelf, false) + u"velmora.bak", kBackup);
    testing_support::InstallProgram(u"C:\\Windows\\System32\\regsvr32.exe");
    // The store runs and listens: the repair tells it to show itself, the completion hands over.
    testing_support::InstallProgram(kStore);
    testing_support::DescribeProgram("Tessaro.exe", {{"ipc", {{"type", 40001}, {"record", "store.jsonl"}}}});
    // Spawned before any installer runs, and the wait for exactly one recorded run means the store
    // is up when the repair later sends to it.
    store_ = platform::SpawnProcess({kStore, u"", u"", false});
    ASSERT_EQ(store_.error, 0u);
    ASSERT_EQ(testing_support::WaitForProgramRuns("Tessaro.exe").size(), 1u);
  }
  void TearDown() override {
    // A failed spawn has no process to stop.
    if (store_.error == 0) {
      ::kill(static_cast<pid_t>(store_.process.pid()), SIGTERM);
      store_.process.Wait(20000);
    }
  }

  static fs::path Host(platform::WStringView path) { return *platform::ToHostPath(path); }
  // Parent folders are made first, so the write can also go into a version folder that does not
  // yet exist.
  static void Put(platform::WStringView path, const std::string& bytes) {
    fs::create_directories(Host(path).parent_path());
    std::ofstream(Host(path), std::ios::binary) << bytes;
  }
  // Returns nullopt when the shortcut cannot be loaded, so a missing link fails the ASSERT below
  // instead of reading an empty link.
  static std::optional<platform::shell::ShellLink> LinkAt(platform::WStringView folder) {
    impl::ComCallScope com;
    platform::shell::ShellLink link;
    if (platform::shell::LoadShellLink(WString(folder) + u"\\" + kLinkName, &link) != platform::com::kOk) {
      return std::nullopt;
    }
    return link;
  }

  testing_support::TempMachineRoot root_;
  platform::SpawnResult store_;
};

TEST_F(RepairRun, TheExecutableRepairsTheStoreAndHandsOver) {
  // Install mode 1 skips the start card: the repair runs at once.
  ASSERT_EQ(RunInstaller({"--mode", "1", "--install-action", "0", "--create-desktop-link", "1"}), 0) << ReadInstallerLog();

  // The library is expected at the version folder's path, holding the backup's bytes.
  EXPECT_EQ(platform::ReadSmallFile(Host(WString(kVersionDir) + u"\\store_ui_dll.dll")), kBackup);
  for (const char16_t* folder : {kDesktop, kPrograms}) {
    std::optional<platform::shell::ShellLink> link = LinkAt(folder);
    ASSERT_TRUE(link) << platform::Utf16ToUtf8(folder);
    EXPECT_EQ(link->path, kLauncher);
  }
  EXPECT_EQ(base::reg::GetString(Hive::kLocalMachine, u"Software\\Classes\\.apk", u"", u""), u"Velmora.apk");
  EXPECT_EQ(base::reg::GetString(Hive::kLocalMachine, kUninstallKey, u"DisplayName", u""), u"QuillonTessaro");
  EXPECT_EQ(
      base::reg::GetString(Hive::kLocalMachine, kUninstallKey, u"UninstallString", u""),
      u"\"C:\\Program Files\\Quillon\\Tessaro\\Application\\Uninstall.exe\" --oem-uninstall=0 --uninstall-entry=2");

  // The store was told to show itself, then handed the window-active URL.
  std::vector<json> packets = testing_support::WaitForJsonLines(root_.dir() / "store.jsonl", 2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].at("msg_id"), 10011);
  EXPECT_EQ(packets[0].at("data"), json({{"show_main_window", true}, {"show_tray", true}}));
  EXPECT_EQ(packets[1].at("msg_id"), 10003);
  EXPECT_TRUE(packets[1].at("data").at("content").get<std::string>().starts_with("Tessaro://client/windowActive?"));

  const std::string log = ReadInstallerLog();
  // Exactly one line means the install task's thread ended once, and did end before the process
  // exited.
  EXPECT_EQ(CountOf(log, "install_task exit, thread ended"), 1u) << log;
}

}  // namespace

}  // namespace boot
