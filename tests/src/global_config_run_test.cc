// What start-up reads from its own executable (the configuration resource and the version) and
// what it logs: both are once per process, so each case runs in a second process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/product_env.h"
#include "platform/files/resources.h"
#include "src/global_config_init.h"
#include "src/installed_product.h"
#include "tests/base/drive_fixture.h"
#include "tests/src/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;

namespace installer {

namespace fs = std::filesystem;

}  // namespace installer

using testing::ElementsAre;
using testing::Pair;
using testing::StartsWith;

namespace installer {

namespace {

// The configuration text stored as RCDATA resource 109 of the copied executable. It ends in a
// space and a CR LF, so the child can check that ReadInstallConfig keeps those bytes and that
// InitInstallConfig leaves the text without them.
constexpr char kResourceConfig[] = "{\"channel_id\":1000282146,\"display_name\":\"Channel\"} \r\n";

// Puts a fixed installer path first as the program name, then the given options in order. For
// example, {u"--mode"} gives a two-element argv.
std::vector<WString> InstallerArgv(const std::vector<WString>& args) {
  std::vector<WString> argv = {u"C:\\Downloads\\TessaroInstaller.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// This test program copied into the machine root as the installer, with its resources changed.
fs::path CopyAsInstaller(const testing_support::TempMachineRoot& root,
                         const std::function<void(platform::ResourceTable&)>& change) {
  // Same folder and file name as the program name that InstallerArgv puts first, under the
  // temporary root's C drive.
  const fs::path copy = root.DriveC() / "Downloads" / "TessaroInstaller.exe";
  fs::create_directories(copy.parent_path());
  // The copy is this very test binary, so the child runs the same tests and differs only in the
  // resources that the change callback edits; overwriting lets cases reuse the path.
  fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
  platform::Result<platform::ResourceTable> table = platform::ResourceTable::ReadFrom(copy);
  EXPECT_TRUE(table.ok()) << table.status();
  // The caller's edit is applied to the table read from the copy, and then the table is written
  // back into that same copy.
  change(*table);
  EXPECT_TRUE(table->WriteTo(copy));
  return copy;
}

TEST(GlobalConfigRun, ChannelBuildReadsItsResourceAndVersion) {
  // Only the copy started by RunTestInProgram with the "channel-build" mark takes this branch; the
  // parent process prepares the copy and runs it.
  if (testing_support::ChildMark() == "channel-build") {
    config::GConfig g(InstallerArgv({}));
    // The service answers empty text, so the configuration has to come from resource 109.
    g.services.install_source = [](const std::string&) { return std::string(); };
    ReadInstallConfig(g);
    EXPECT_EQ(g.install_source, kResourceConfig);
    // After InitInstallConfig, channel_id 1000282146 is parsed out, and the source text no longer
    // has the trailing space and CR LF.
    ASSERT_TRUE(InitInstallConfig(g));
    EXPECT_EQ(g.install_config.channel_id, 1000282146u);
    EXPECT_EQ(g.install_source, R"({"channel_id":1000282146,"display_name":"Channel"})");
    // The version comes from the file version in the version resource, even though the product
    // version was set to something else.
    EXPECT_EQ(config::GetInstallerVersion(), "3.0.2.11");

    // A second record whose service answers non-empty text, to show which source ReadInstallConfig
    // prefers.
    config::GConfig answered(InstallerArgv({}));
    answered.services.install_source = [](const std::string&) { return std::string(R"({"channel_id":1})"); };
    ReadInstallConfig(answered);
    EXPECT_EQ(answered.install_source, R"({"channel_id":1})");  // the service comes before the resource
    return;
  }
  testing_support::TempMachineRoot root;
  const fs::path copy = CopyAsInstaller(root, [](platform::ResourceTable& table) {
    table.Set(platform::kRtRcData, platform::ResourceKey(109), kResourceConfig);
    std::optional<platform::VersionInfo> version = platform::MakeVersionInfo("3.0.2.11");
    ASSERT_TRUE(version);
    // (9 << 16) | 8 puts 9 in the high word and 8 in the low word, a value unlike the 3.0 that
    // MakeVersionInfo gave.
    version->product_version_ms = (9u << 16) | 8u;  // only the file version counts
    table.Set(platform::kRtVersion, platform::kVersionResourceName, platform::EncodeVersionInfo(*version));
  });
  // The child's failed expectations show only in its output, so success needs both exit code 0 and
  // exactly one passed test.
  testing_support::ProgramRun run =
      testing_support::RunTestInProgram(copy, "GlobalConfigRun.ChannelBuildReadsItsResourceAndVersion", "channel-build");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

// Same two-process pattern, but the copy has both resources removed, so the child must see the
// default configuration and version 1.0.0.0.
TEST(GlobalConfigRun, BuildWithoutResourcesUsesTheDefaults) {
  if (testing_support::ChildMark() == "bare-build") {
    config::GConfig g(InstallerArgv({}));
    g.services.install_source = [](const std::string&) { return std::string(); };
    ReadInstallConfig(g);
    EXPECT_EQ(g.install_source, config::kDefaultInstallConfig);
    EXPECT_EQ(config::GetInstallerVersion(), "1.0.0.0");
    return;
  }
  testing_support::TempMachineRoot root;
  const fs::path copy = CopyAsInstaller(root, [](platform::ResourceTable& table) {
    table.Remove(platform::kRtRcData, platform::ResourceKey(109));
    table.Remove(platform::kRtVersion, platform::kVersionResourceName);
  });
  testing_support::ProgramRun run =
      testing_support::RunTestInProgram(copy, "GlobalConfigRun.BuildWithoutResourcesUsesTheDefaults", "bare-build");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

TEST(GlobalConfigRun, InitLogsEachStep) {
  if (testing_support::ChildMark() == "init-log") {
    // MultiInst is initialised and the log is opened in append mode before any Init call, so all
    // three starts write to one log file that the parent reads after the child ends.
    base::MultiInst::Instance().Init(u"Tessaro");
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    {
      // Both services answer nothing, and --from-source carries a JSON array instead of an object,
      // which the merge rejects.
      config::GConfig g(InstallerArgv({u"--from-source=[1]"}));
      g.services = {[](const std::string&) { return std::string(); },
                    [](const std::string&) { return std::optional<std::string>(); }};
      Init(g);
    }
    {
      // The service answers "{x", which does not parse, and --from-source has an app_id of the
      // wrong type, null; --install-by-sdk makes GetSuitableDisk pick the drive.
      config::GConfig g(InstallerArgv({u"--from-source={\"app_id\":null}", u"--install-by-sdk=1"}));
      g.services.install_source = [](const std::string&) { return std::string("{x"); };
      Init(g);
    }
    {
      // No services are set here; --auto-continue-install without a task is logged as an abort,
      // and the install directory is then checked against the ladder's drive.
      config::GConfig g(InstallerArgv({u"--auto-continue-install=1", u"--install-directory=D:\\Games"}));
      Init(g);
    }
    base::Logger::Instance().Close();
    return;
  }
  testing_support::TempMachineRoot root;
  // C has 10240 MB free and D has 204800 MB. These become the byte counts 10737418240 and
  // 214748364800 in the expected list, with each total 1048576000 bytes above its free space.
  testing_support::DescribeDrives(root, {{"C", {{"bus", "sata"}, {"solid_state", true}, {"free_mb", 10240}}},
                                         {"D", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 204800}}}});
  testing_support::ProgramRun run = testing_support::RunTestInChild("GlobalConfigRun.InitLogsEachStep", "init-log");
  ASSERT_EQ(run.exit_code, 0) << run.out;

  // The merged text is logged in dumped form, so the default configuration is parsed and re-dumped
  // to compare like with like.
  const std::string default_dump = nlohmann::json::parse(config::kDefaultInstallConfig).dump();
  std::vector<std::pair<std::string, std::string>> lines = testing_support::ReadLogLines();
  std::vector<std::pair<std::string, std::string>> own;
  // Only lines from these five functions are kept, in log order; every other line the starts write
  // is ignored.
  for (const auto& line : lines) {
    if (line.first == "ReadInstallConfig" || line.first == "InitInstallConfig" || line.first == "Init" ||
        line.first == "InitDefaultDirectory" || line.first == "GetSuitableDisk") {
      own.push_back(line);
    }
  }
  // D comes first because it is the only drive with enough space for the default 20 GiB. C is the
  // system drive and an SSD, but 10 GiB is not enough.
  const std::string list =
      "[Root:D:/][Total:215796940800][Free:214748364800][System:N][SSD:N][USB:N][Enough:Y] | "
      "[Root:C:/][Total:11785994240][Free:10737418240][System:Y][SSD:Y][USB:N][Enough:N]";
  EXPECT_THAT(own, ElementsAre(
                       // Ordinary start, default configuration, from-source not an object.
                       Pair("ReadInstallConfig", "get install source from resource failed! use default"),
                       Pair("InitInstallConfig", std::string("install source: ") + config::kDefaultInstallConfig),
                       Pair("InitInstallConfig", "from source cmd: [1]"),
                       Pair("InitInstallConfig", "merge install json failed. raw: [1]"),
                       Pair("InitInstallConfig", "install source after merge: " + default_dump),
                       Pair("InitDefaultDirectory", "[DiskInfoList]: " + list),
                       Pair("Init", StartsWith("install version: ")), Pair("Init", "set channel id: 2102000004"),
                       // Start by the SDK, a service text that does not parse, a member of the wrong type.
                       Pair("InitInstallConfig", "install source: {x"),
                       Pair("InitInstallConfig", StartsWith("parse install json failed: ")),
                       Pair("InitInstallConfig", "from source cmd: {\"app_id\":null}"),
                       Pair("InitInstallConfig", "json to struct error"),
                       Pair("InitInstallConfig", "install source after merge: {x"),
                       Pair("GetSuitableDisk", "GetSuitableDisk disk:D strategy:3 ssd_type:2"),
                       Pair("Init", StartsWith("install version: ")), Pair("Init", "set channel id: 2000"),
                       // Auto-continue without a task, with an install-directory option.
                       Pair("InitInstallConfig", "auto continue install but not find task info. abort!!"),
                       Pair("GetSuitableDisk",
                            "GetSuitableDisk expected disk:D strategy:3 ssd_type:2 actual: disk:D ssd_type:2 "
                            "path:D:\\Games"),
                       Pair("Init", StartsWith("install version: ")), Pair("Init", "set channel id: 2000")));
}

}  // namespace

}  // namespace installer
