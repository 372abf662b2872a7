// The installer given bad input from outside: a hand-written machine description, a command line it
// cannot read, a configuration resource too large or too deep, a registry it cannot write. It runs
// on, and says what was wrong: on standard error before its log is open, in the log after.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/boot/installer_run.h"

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

// A copy of the installer carrying `config` as its channel configuration (RCDATA 109).
fs::path ChannelBuild(const TempMachineRoot& root, const std::string& config) {
  const fs::path exe = root.dir() / "TessaroInstaller";
  fs::copy_file(BinPath("TessaroInstaller"), exe);
  const fs::path file = root.dir() / "config.json";
  std::ofstream(file, std::ios::binary) << config;
  EXPECT_EQ(testing_support::RunMachineTool(root.dir(), {"resource", "set", exe.string(), "RCDATA", "109", file.string()})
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
  const fs::path exe = ChannelBuild(root, "{\"channel_id\":7,\"report_info\":{\"x\":" + Nested(200000) + "}}");
  ProgramRun run = RunSilent(exe);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string log = ReadInstallerLog();
  EXPECT_NE(log.find("[InitInstallConfig]: parse install json failed: nesting deeper than 256 levels raw: {"),
            std::string::npos);
  // As for any text that does not parse: the configuration keeps the record's defaults.
  EXPECT_NE(log.find("[InitInstallConfig]: install source after merge: null\n"), std::string::npos);
  EXPECT_EQ(log.find("[Init]: set channel id: 7\n"), std::string::npos);
}

TEST(InstallerInput, ALongConfigurationIsLoggedCutAt64KiB) {
  TempMachineRoot root;
  PrepareMachine(root);
  const std::string name(200000, 'n');
  const fs::path exe = ChannelBuild(root, "{\"channel_id\":7,\"display_name\":\"" + name + "\"}");
  ASSERT_EQ(RunSilent(exe).exit_code, 0);
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(CountOf(log, "[InitInstallConfig]: install source: {"), 1u);
  EXPECT_GE(CountOf(log, " more bytes]\n"), 2u) << "the source, before and after the merge";
  EXPECT_EQ(log.find(name), std::string::npos);
  EXPECT_NE(log.find("[Init]: set channel id: 7\n"), std::string::npos);
}

}  // namespace boot
