// The installer given bad input from outside: a hand-written machine description, a command line it
// cannot read, a configuration resource too large or too deep, a skin nested too deep, a registry it
// cannot write, folder picker answers that are no folder of the machine. It runs on, and says what
// was wrong: on standard error before its log is open, in the log after.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/folder_picker.h"
#include "tests/boot/installer_run.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/ui_test_client.h"

namespace boot {

using namespace boot_test;
namespace fs = std::filesystem;

}  // namespace boot

using testing_support::BinPath;
using testing_support::ChildStderr;
using testing_support::ProgramRun;
using testing_support::RunProgram;
using testing_support::TempMachineRoot;

namespace boot {

namespace {

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

ProgramRun RunSilent(const fs::path& program = BinPath("TessaroInstaller"),
                     const std::vector<std::string>& args = {"--mode", "2", "--install-action", "3"}) {
  return RunProgram(program, args, {}, ChildStderr::kCapture, std::chrono::seconds(60));
}

// A copy of the installer whose skin zip (ZIPRES 102) has `xml` for the main window's skin, the rest
// as built.
fs::path SkinBuild(const TempMachineRoot& root, const std::string& xml) {
  const fs::path exe = root.dir() / "TessaroInstaller";
  fs::copy_file(BinPath("TessaroInstaller"), exe);
  const ProgramRun zip =
      testing_support::RunMachineTool(root.dir(), {"resource", "get", exe.string(), "ZIPRES", "102"});
  EXPECT_EQ(zip.exit_code, 0);
  const fs::path skin = root.dir() / "skin";
  fs::create_directories(skin);
  std::ofstream(root.dir() / "skin.zip", std::ios::binary) << zip.out;
  EXPECT_EQ(RunProgram("/usr/bin/bsdtar", {"-xf", (root.dir() / "skin.zip").string(), "-C", skin.string()}).exit_code,
            0);
  std::ofstream(skin / "velmor_install_ui.xml", std::ios::binary) << xml;
  std::vector<std::string> args = {"--format", "zip", "-cf", (root.dir() / "deep.zip").string(), "-C", skin.string()};
  for (const auto& entry : fs::directory_iterator(skin)) args.push_back(entry.path().filename().string());
  EXPECT_EQ(RunProgram("/usr/bin/bsdtar", args).exit_code, 0);
  EXPECT_EQ(testing_support::RunMachineTool(
                root.dir(), {"resource", "set", exe.string(), "ZIPRES", "102", (root.dir() / "deep.zip").string()})
                .exit_code,
            0);
  return exe;
}

}  // namespace

TEST(InstallerInput, AMachineDescriptionItCannotTakeIsToldOnStandardError) {
  struct Case {
    const char* name;
    nlohmann::json patch;     // merged into machine.json
    std::string text;         // or the whole file, when not empty
    std::string told;
    bool logs;                // a temporary folder is left for the log
  } cases[] = {
      {"user of the wrong type", {{"user", 7}}, "", R"(machine.json: "user" should be text; the default is used)", true},
      {"drive path of the wrong type", {{"drives", {{"D", {{"path", 12}}}}}}, "",
       R"(machine.json: "drives"."D"."path" should be text; the default is used)", true},
      {"drive table not an object", {{"drives", nlohmann::json::array()}}, "",
       R"(machine.json: "drives" should be an object; the default is used)", true},
      {"drive C: not an object", {{"drives", {{"C", 5}}}}, "",
       R"(machine.json: "drives"."C" should be an object; the default is used)", false},
      {"nested 200,000 deep", nullptr, "{\"disks\":" + Nested(200000) + "}",
       "machine.json: nesting deeper than 256 levels; the defaults are used", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachineRoot root;
    PrepareMachine(root);
    if (c.text.empty()) {
      root.DescribeMachine(c.patch);
    } else {
      std::ofstream(root.dir() / "machine.json", std::ios::binary) << c.text;
    }
    ProgramRun run = RunSilent();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.err.find(c.told + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(CountOf(run.err, c.told), 1u) << "told once, not at every query";
    EXPECT_EQ(ReadInstallerLog().find("] log end") != std::string::npos, c.logs);
  }
}

TEST(InstallerInput, CommandLineErrorsAreLoggedOnceTheLogIsOpen) {
  TempMachineRoot root;
  PrepareMachine(root);
  ASSERT_EQ(RunInstaller({"--mode", "junk", "--bogus", "1", "--mode", "2"}), 0);
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(CountOf(log, "[ParseCmd]: command line error: option value is invalid: --mode=junk\n"), 1u) << log;
  EXPECT_EQ(CountOf(log, "[ParseCmd]: command line error: undefined option: --bogus\n"), 1u) << log;
  EXPECT_EQ(CountOf(log, "command line error"), 2u) << "options that were not given are no error";
  EXPECT_NE(log.find("[WinMain]: Installed with silent mode"), std::string::npos);
}

TEST(InstallerInput, AFailedRegistryWriteAtStartUpIsLogged) {
  TempMachineRoot root;
  PrepareMachine(root);
  root.DescribeMachine({{"registry_deny", {{{"hive", "HKLM"}, {"key", "SOFTWARE\\Quillon"}, {"access", "write"}}}}});
  ASSERT_EQ(RunInstaller({"--mode", "2"}), 0);
  const std::string log = ReadInstallerLog();
  const size_t set = log.find("[Init]: set channel id: 2102000004\n");
  ASSERT_NE(set, std::string::npos) << log;
  const size_t channel = log.find("[Init]: registry write failed: HKLM\\SOFTWARE\\Quillon\\Tessaro\\ChannelId\n");
  const size_t source = log.find("[Init]: registry write failed: HKLM\\SOFTWARE\\Quillon\\Tessaro\\InstallSource\n");
  EXPECT_NE(channel, std::string::npos) << log;
  EXPECT_LT(set, channel);
  EXPECT_LT(channel, source);
  EXPECT_NE(source, std::string::npos) << log;
}

TEST(InstallerInput, AChannelConfigurationTooDeepIsRefusedAndTheDefaultUsed) {
  TempMachineRoot root;
  PrepareMachine(root);
  const fs::path exe =
      ChannelBuild(root, root.dir(), "{\"channel_id\":7,\"report_info\":{\"x\":" + Nested(200000) + "}}");
  ProgramRun run = RunSilent(exe);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string log = ReadInstallerLog();
  EXPECT_NE(log.find("[InitInstallConfig]: parse install json failed: nesting deeper than 256 levels raw: {"),
            std::string::npos);
  // As for any text that does not parse: the configuration keeps the record's defaults.
  EXPECT_NE(log.find("[InitInstallConfig]: install source after merge: null\n"), std::string::npos);
  EXPECT_EQ(log.find("[Init]: set channel id: 7\n"), std::string::npos);
}

// A channel build's skin nested 20,000 deep: the window opens without it and the install runs to
// its end (install mode 1 needs no click).
TEST(InstallerInput, ASkinNestedTooDeepIsRefusedAndTheWindowStillRuns) {
  TempMachineRoot root;
  PrepareMachine(root);
  root.SetSettings({{"ui_backend", "headless"}});
  std::string xml = R"(<Window size="664,480">)";
  for (int i = 0; i < 20000; ++i) xml += "<VerticalLayout>";
  for (int i = 0; i < 20000; ++i) xml += "</VerticalLayout>";
  xml += "</Window>";
  const fs::path exe = SkinBuild(root, xml);
  ProgramRun run =
      RunProgram(exe, {"--mode", "1", "--install-action", "3"}, {}, ChildStderr::kCapture, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(
      CountOf(log, "skin velmor_install_ui.xml: controls nest deeper than 256 levels; the window opens without it\n"),
      1u)
      << log;
  EXPECT_NE(log.find("NotifyComplete"), std::string::npos) << log;
}

// Folder picker answers that name no folder of the machine are refused before anything is made:
// a capital letter that is no drive path (the working folder's "Cgames"), and folders reached
// through the desktop user's link out of the machine.
TEST(InstallerInput, FolderPickerAnswersOutsideTheMachineMakeNothing) {
  TempMachineRoot root;
  PrepareMachine(root);
  root.SetSettings({{"ui_backend", "headless"}});
  const testing_support::RemovedAtEnd outside(root.dir().string() + "-outside");
  fs::create_directories(outside.path());
  fs::create_directory_symlink(outside.path(), root.DriveC() / "out");
  const std::string relative = "Cgames" + std::to_string(::getpid());
  const testing_support::RemovedAtEnd made_here(fs::current_path() / relative);
  const std::vector<std::string> answers = {relative, "C:\\out\\new", "C:\\out"};
  ASSERT_TRUE(
      platform::QueueFolderPickerAnswers(std::vector<std::optional<std::string>>(answers.begin(), answers.end())).ok());

  const fs::path socket = root.dir() / "ui.sock";
  auto run = ChildProcess::Spawn({BinPath("TessaroInstaller").string(), "--install-action", "3"},
                                 {testing_support::UiTestSocketEnv(socket)}, ChildStderr::kInherit);
  ASSERT_TRUE(run);
  auto ui = testing_support::UiTestClient::Connect(socket);
  ASSERT_TRUE(ui);
  ASSERT_TRUE(ui->WaitForWindow("velmora_install"));
  ASSERT_TRUE(ui->Click("velmora_install", "expand_btn"));
  const auto before = ui->Control("velmora_install", "install_path_edit");
  ASSERT_TRUE(before);
  for (const std::string& answer : answers) {
    ASSERT_TRUE(ui->Click("velmora_install", "browse_btn")) << answer;
    EXPECT_EQ(ui->Control("velmora_install", "install_path_edit"), before) << answer;
  }
  EXPECT_EQ(platform::ReadFolderPickerRecord().asked, 3);
  EXPECT_EQ(ui->Windows().size(), 1u) << "no tip box: " << ui->Windows();
  // Closed as a user would: the close button, then the quit box's confirmation.
  ASSERT_TRUE(ui->Click("velmora_install", "close_btn"));
  ASSERT_TRUE(ui->WaitForWindow("velmora_install_messagebox"));
  ASSERT_TRUE(ui->Click("velmora_install_messagebox", "confirm_btn"));
  EXPECT_EQ(run->Wait(30000), 0);

  EXPECT_FALSE(fs::exists(made_here.path())) << "made in the working folder";
  EXPECT_TRUE(fs::is_empty(outside.path())) << "made outside the machine";
  const std::string log = ReadInstallerLog();
  EXPECT_NE(log.find("picked folder refused: " + relative + " is no full path on a drive\n"), std::string::npos) << log;
  EXPECT_NE(log.find("picked folder refused: C:\\out\\new: "), std::string::npos) << log;
  EXPECT_NE(log.find("picked folder refused: C:\\out: "), std::string::npos) << log;
}

TEST(InstallerInput, ALongConfigurationIsLoggedCutAt64KiB) {
  TempMachineRoot root;
  PrepareMachine(root);
  const std::string name(200000, 'n');
  const fs::path exe = ChannelBuild(root, root.dir(), "{\"channel_id\":7,\"display_name\":\"" + name + "\"}");
  ASSERT_EQ(RunSilent(exe).exit_code, 0);
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(CountOf(log, "[InitInstallConfig]: install source: {"), 1u);
  EXPECT_GE(CountOf(log, " more bytes]\n"), 2u) << "the source, before and after the merge";
  EXPECT_EQ(log.find(name), std::string::npos);
  EXPECT_NE(log.find("[Init]: set channel id: 7\n"), std::string::npos);
}

}  // namespace boot
