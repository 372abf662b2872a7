// Telling the store SDK the installer's state, and cancelling an install through the uninstaller:
// what the SDK peers and the program log see.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_ids.h"
#include "platform/core/process_env.h"
#include "src/tool/cancel_install.h"
#include "src/tool/installer_state.h"
#include "tests/support/child_process.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace tool {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// nlohmann's default object keeps its keys sorted, so the dumped text is alphabetical; a nullopt
// hwnd drops the key rather than writing null.
TEST(InstallerStateMessage, HwndOnlyWhenGiven) {
  EXPECT_EQ(json(InstallerStateMessage{"start_install", "sdk", 1234}).dump(),
            R"({"hwnd":1234,"product_id":"sdk","state":"start_install"})");
  EXPECT_EQ(json(InstallerStateMessage{"end_install", "sdk", std::nullopt}).dump(),
            R"({"product_id":"sdk","state":"end_install"})");
}

TEST(SendInstallerState, BothSdksGetTheStateAsAString) {
  if (testing_support::RanInOwnProcess()) return;  // it starts the process's IPC
  testing_support::TempMachineRoot root;
  if (!platform::IsElevated()) GTEST_SKIP() << "the elevated SDK needs an elevated test";
  const std::string peer = testing_support::BinPath("tessaro-ipc-peer").string();
  const fs::path elevated_file = root.dir() / "elevated.jsonl", session_file = root.dir() / "session.jsonl";
  // Two peers take the same IPC type, 20001, and write every packet they get as a JSON line. The
  // second is started with kNotElevatedEnv set, so it runs on the unelevated side.
  auto elevated = testing_support::ChildProcess::Spawn({peer, "--type", "20001", "--record", elevated_file.string()});
  auto session = testing_support::ChildProcess::Spawn({peer, "--type", "20001", "--record", session_file.string()},
                                                      {std::string(platform::kNotElevatedEnv) + "=1"});
  // Both peers must be listening before IPC starts, or a packet sent early could reach only one of
  // them.
  ASSERT_TRUE(elevated->WaitForLine("ready") && session->WaitForLine("ready"));
  // The installer joins IPC as VezkInstaller, the sender that each packet must name.
  ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);

  SendInstallerState("start_install", "sdk", 77);
  SendInstallerState("end_install", "sdk", std::nullopt);

  // Delivery is asynchronous: both packets must be in each file before IPC is shut down and the
  // peers are stopped.
  for (const fs::path& file : {elevated_file, session_file}) testing_support::WaitForJsonLines(file, 2);
  ipc::Uninit(ipc::IpcContext::Instance(), false);
  for (auto* peer_process : {elevated.get(), session.get()}) {
    peer_process->Kill(SIGTERM);
    EXPECT_EQ(peer_process->Wait(), 0);
  }
  for (const fs::path& file : {elevated_file, session_file}) {
    SCOPED_TRACE(file.filename().string());
    std::vector<json> packets = testing_support::ReadJsonLines(file);
    ASSERT_EQ(packets.size(), 2u);
    for (const json& packet : packets) {
      EXPECT_EQ(packet.at("from"), ipc::VezkInstaller);
      EXPECT_EQ(packet.at("msg_id"), ipc::kMsgInstallerState);
      EXPECT_EQ(packet.at("handle_self_ipc"), true);
      // The message travels as a string holding JSON text, not as a nested object, so the checks
      // below compare exact text.
      EXPECT_TRUE(packet.at("data").is_string());
    }
    EXPECT_EQ(packets[0].at("data"), R"({"hwnd":77,"product_id":"sdk","state":"start_install"})");
    EXPECT_EQ(packets[1].at("data"), R"({"product_id":"sdk","state":"end_install"})");
  }
}

class CancelInstall : public ::testing::Test {
 protected:
  // The fixture's members, root_ among them, are built before SetUp, so the product setup and the
  // install path below apply inside the temporary root.
  void SetUp() override {
    base::MultiInst::Instance().Init(u"Tessaro");
    previous_install_path_ = base::MultiInst::Instance().GetInstallPath(false);
    base::MultiInst::Instance().SetInstallPath(u"C:\\Program Files\\Tessaro");
  }
  // The process keeps one install path: the next test finds the one it had.
  void TearDown() override { base::MultiInst::Instance().SetInstallPath(previous_install_path_); }
  platform::WString previous_install_path_;
  testing_support::TempMachineRoot root_;
};

TEST_F(CancelInstall, StartsTheUninstallerOfTheApplicationFolderWithoutWaiting) {
  const platform::WString program = u"C:\\Program Files\\Tessaro\\Application\\Uninstall.exe";
  // The uninstaller is placed in the Application folder and made to run for 60000 ms, long enough
  // that Uninstall returning first shows it does not wait.
  testing_support::InstallProgram(program);
  testing_support::DescribeProgram("Uninstall.exe", {{"delay_ms", 60000}});
  Uninstall();  // returns while the uninstaller still runs

  std::vector<json> runs = testing_support::WaitForProgramRuns("Uninstall.exe");
  // Exactly one run: the uninstaller is started once, with both flags each followed by 1.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"C:\\Program Files\\Tessaro\\Application\\Uninstall.exe", "--cancel-install", "1",
                                   "--force-uninstall", "1"}));
  // The uninstaller runs in its own folder, not in the install root.
  EXPECT_EQ(runs[0]["working_folder"], "C:\\Program Files\\Tessaro\\Application");
  ::kill(static_cast<pid_t>(runs[0]["pid"].get<uint32_t>()), SIGTERM);

  // The machine tool lists the programs started in this root: the path, then a parenthesis, then
  // the folder and the arguments. The two searches check those two pieces.
  testing_support::ProgramRun log = testing_support::RunMachineTool(root_.dir(), {"program", "log"});
  EXPECT_EQ(log.exit_code, 0) << log.err;
  EXPECT_NE(log.out.find(" C:\\Program Files\\Tessaro\\Application\\Uninstall.exe ("), std::string::npos) << log.out;
  EXPECT_NE(log.out.find(", in C:\\Program Files\\Tessaro\\Application): --cancel-install 1 --force-uninstall 1\n"),
            std::string::npos)
      << log.out;
}

TEST_F(CancelInstall, WithoutTheUninstallerNothingRuns) {
  // The uninstaller exists but lies outside Application, where Uninstall does not look.
  testing_support::InstallProgram(u"C:\\Program Files\\Tessaro\\Uninstall.exe");  // not in Application
  Uninstall();
  EXPECT_TRUE(testing_support::ProgramRuns().empty());
}

}  // namespace

}  // namespace tool
