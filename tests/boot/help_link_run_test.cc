// The installer's links as a user meets them on its window, driven through the test-control channel:
// a support-group link or a page address in the settings that is no web address is refused and
// never run, since the shell's "open" of a program's path would start it with the installer's
// rights. The refusal is logged, the link itself never.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/boot/installer_run.h"
#include "tests/support/program_standin.h"
#include "tests/support/ui_test_client.h"

namespace boot {

namespace {

using namespace boot_test;
using namespace std::chrono_literals;

constexpr char kUserProgram[] = "C:\\Users\\tessaro\\evil.exe";
constexpr char kRefused[] = "refused to open a link that is no web address";

// The log once it holds `count` refusals, or what it holds after a generous wait.
std::string WaitForRefusals(size_t count) {
  std::string log = ReadInstallerLog();
  for (auto waited = 0ms; CountOf(log, kRefused) < count && waited < 30s; waited += 20ms) {
    std::this_thread::sleep_for(20ms);
    log = ReadInstallerLog();
  }
  return log;
}

TEST(HelpLinkRun, LinksThatAreNoWebAddressesAreRefusedAndNeverRun) {
  testing_support::TempMachineRoot root;
  PrepareMachine(root);
  testing_support::InstallProgram(platform::Utf8ToUtf16(kUserProgram));
  root.SetSettings(
      {{"ui_backend", "headless"}, {"support_group_link", kUserProgram}, {"privacy_policy_url", kUserProgram}});
  const std::filesystem::path socket = root.dir() / "ui.sock";
  auto run = ChildProcess::Spawn({testing_support::BinPath("TessaroInstaller").string(), "--install-action", "3"},
                                 {testing_support::UiTestSocketEnv(socket)}, testing_support::ChildStderr::kInherit);
  ASSERT_TRUE(run);
  auto ui = testing_support::UiTestClient::Connect(socket);
  ASSERT_TRUE(ui);
  ASSERT_TRUE(ui->WaitForWindow("velmora_install"));

  // The privacy policy's link on the start card, then the help label of the quit box.
  EXPECT_TRUE(ui->Click("velmora_install", "policy_label"));
  EXPECT_TRUE(ui->Click("velmora_install", "close_btn"));
  ASSERT_TRUE(ui->WaitForWindow("velmora_install_messagebox"));
  EXPECT_TRUE(ui->Click("velmora_install_messagebox", "feedback_label"));
  const std::string log = WaitForRefusals(2);
  EXPECT_EQ(CountOf(log, kRefused), 2u) << log;
  EXPECT_EQ(log.find("evil"), std::string::npos) << log;

  // The user quits; nothing the links named ran meanwhile.
  EXPECT_TRUE(ui->Click("velmora_install_messagebox", "confirm_btn"));
  EXPECT_NE(run->Wait(30000), -1);
  EXPECT_TRUE(testing_support::WaitForProgramRuns("evil.exe", 1, 2000).empty());
}

}  // namespace

}  // namespace boot
