// The installer as a process in a whole silent install (install action 0) against the stand-in
// services: the engine package packed from the fixture tree, downloaded, extracted, checked and set
// up by the program stand-in as its Setup.exe; what it leaves (files, registry, published states)
// and the exit code of each way the install stage fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/registry.h"
#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "platform/core/win_path.h"
#include "tests/boot/installer_run.h"
#include "tests/support/devserver.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"

namespace {

namespace fs = std::filesystem;
using namespace boot_test;
using json = nlohmann::json;
using reg::Hive;

constexpr char kVersion[] = "3.1.0.0";
constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";
constexpr char16_t kEngineKey[] = u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator";
constexpr char kInstall[] = "C:\\Program Files\\Quillon\\Tessaro";
constexpr char kData[] = "C:\\Program Files\\Quillon\\TessaroData";
constexpr auto kRunLimit = std::chrono::seconds(100);

class InstallRun : public ::testing::Test {
 public:
  InstallRun() {
    PrepareMachine(root_);
    fs::copy(fs::path(TESSARO_SOURCE_DIR) / "tools" / "fixtures" / "engine", Tree(), fs::copy_options::recursive);
    fs::copy_file(testing_support::BinPath("tessaro-program-standin"), Tree() / "Setup.exe");
    DescribeSetup(0);
  }

  fs::path Tree() const { return root_.dir() / "engine"; }
  fs::path Packages() const { return root_.dir() / "packages"; }
  fs::path DriveC(const std::string& windows_path) const {
    return *platform::ToHostPath(platform::Utf8ToUtf16(windows_path));
  }
  // Setup.exe registers the engine's version and puts a file into its version folder, as a real
  // setup does, and exits with `code`.
  static void DescribeSetup(int code) {
    testing_support::DescribeProgram(
        "Setup.exe", {{"exit_code", code},
                      {"registry", {{{"hive", "HKLM"}, {"key", platform::Utf16ToUtf8(kEngineKey)},
                                     {"name", "Version"}, {"value", kVersion}}}},
                      {"files", {{{"path", std::string(kInstall) + "\\Application\\" + kVersion + "\\Tessaro.exe"},
                                  {"content", "the app store"}}}}});
  }
  // The services' configuration: the engine package packed from the tree unless `packed` is false
  // (then Packages() must hold it), for a channel whose install configuration has `ctrl_code`.
  json Services(int ctrl_code = 0, bool packed = true) const {
    json config = {
        {"install_sources", {{"TessaroInstaller", {{"channel_id", 3001}, {"ctrl_code", ctrl_code}}}}},
        {"client_update",
         {{"default",
           {{"version", kVersion},
            {"components", {{{"type", 1}, {"name", "Application"}, {"version", kVersion}, {"file", "Application.7z"}}}}}}}}};
    if (packed) config["package_trees"] = {{"Application.7z", Tree().string()}};
    return config;
  }
  int Run(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--mode", "2", "--install-action", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunInstaller(args, kRunLimit);
  }

  testing_support::TempMachineRoot root_;
};

TEST_F(InstallRun, AWholeSilentInstallExtractsSetsUpAndRecordsTheProduct) {
  fs::create_directories(Packages());
  testing_support::Devserver server(root_, Services(/*ctrl_code=*/2), Packages());
  ASSERT_TRUE(server.ready());
  const fs::path record = root_.dir() / "sdk.jsonl";
  auto sdk = ChildProcess::Spawn(
      {testing_support::BinPath("tessaro-ipc-peer").string(), "--type", "20001", "--record", record.string()});
  ASSERT_TRUE(sdk->WaitForLine("ready"));

  ASSERT_EQ(Run({"--install-ui", "1"}), 0) << ReadInstallerLog();

  // The package's files in the extraction folder; the package itself gone (install-ui 1).
  const fs::path extracted = DriveC(std::string(kData) + "\\Component\\Application");
  for (const char* file : {"Setup.exe", "TessaroLauncher.exe", "Uninstall.exe", "resources/icon/apk.ico"}) {
    EXPECT_TRUE(fs::is_regular_file(extracted / file)) << file;
  }
  EXPECT_FALSE(fs::exists(DriveC(std::string(kData) + "\\Component\\Application.7z")));
  std::ifstream main_version(DriveC(std::string(kInstall) + "\\Application\\" + kVersion + "\\MAIN_VERSION"),
                             std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(main_version)), std::istreambuf_iterator<char>()), kVersion);

  // Setup.exe ran once, elevated, with the switches in name order (the engine is the target).
  const auto runs = testing_support::WaitForProgramRuns("Setup.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({std::string(kData) + "\\Component\\Application\\Setup.exe", "--install", "1",
                                   "--install-engine", "1", "--no-create-desktop-link", "1",
                                   "--no-create-start-menu-link", "1"}));
  EXPECT_TRUE(runs[0]["elevated"].get<bool>());

  const std::u16string uninstaller = u"C:\\Program Files\\Quillon\\Tessaro\\Application\\Uninstall.exe";
  const std::u16string uninstall_key = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora-ms";
  struct Value {
    Hive hive;
    std::u16string key;
    std::u16string name;
    std::u16string text;
  };
  const Value texts[] = {
      {Hive::kLocalMachine, kProductKey, u"InstallPath", u"C:\\Program Files\\Quillon\\Tessaro"},
      {Hive::kLocalMachine, kProductKey, u"TessaroData", u"C:\\Program Files\\Quillon\\TessaroData"},
      {Hive::kLocalMachine, kProductKey, u"ExperimentId", u"Empty"},
      {Hive::kLocalMachine, kProductKey, u"Version", u"3.1.0.0"},
      {Hive::kCurrentUser, kProductKey, u"Version", u"3.1.0.0"},
      {Hive::kLocalMachine, uninstall_key, u"DisplayIcon", uninstaller},
      {Hive::kLocalMachine, uninstall_key, u"DisplayName", u"QuillonLumora-\u79FB\u52A8\u5E94\u7528\u5F15\u64CE"},
      {Hive::kLocalMachine, uninstall_key, u"DisplayVersion", u"3.1.0.0"},
      {Hive::kLocalMachine, uninstall_key, u"Publisher", u"Quillon"},
      {Hive::kLocalMachine, uninstall_key, u"UninstallString",
       u"\"" + uninstaller + u"\" --oem-uninstall=0 --uninstall-entry=1"},
      {Hive::kClassesRoot, u"Tessaro", u"", u"Velmora class"},
      {Hive::kClassesRoot, u"Tessaro\\shell\\open\\command", u"",
       u"\"C:\\Program Files\\Quillon\\Tessaro\\Application\\TessaroLauncher.exe\" \"%1\""},
  };
  for (const Value& v : texts) {
    EXPECT_EQ(reg::GetString(v.hive, v.key, v.name, u"<absent>"), v.text) << platform::Utf16ToUtf8(v.name);
  }
  const std::u16string settings = u"SOFTWARE\\Quillon\\Tessaro\\Settings\\TessaroSettings";
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, kEngineKey, u"BrandCode", 7), 0u);
  // No box and image among the components: client type 1, in both hives.
  EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, kProductKey, u"ClientType", 7), 1u);
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, kProductKey, u"ClientType", 7), 1u);
  EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, settings, u"VelmoraAutoStartSwitch", 7), 1u);
  EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, settings, u"AppStoreAutoStartSwitch", 7), 1u);

  // The store SDK saw the install states after the download's, the component announced as 0 of 1.
  std::vector<std::string> statuses;
  json installing;
  for (int i = 0; i < 600 && (statuses.empty() || statuses.back() != "Installed"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    statuses.clear();
    for (const json& packet : testing_support::ReadJsonLines(record)) {
      if (!packet.contains("data") || !packet["data"].contains("status")) continue;
      statuses.push_back(packet["data"]["status"]);
      if (statuses.back() == "Installing") installing = packet["data"];
    }
  }
  sdk->Kill(SIGTERM);
  sdk->Wait();
  statuses.erase(std::unique(statuses.begin(), statuses.end()), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"INIT", "active", "complete", "BeginInstall", "Installing", "Installed"}));
  EXPECT_EQ(installing.value("completedLength", ""), "0");
  EXPECT_EQ(installing.value("totalLength", ""), "1");
}

TEST_F(InstallRun, APackageOf7ZipWithNamesBeyondAsciiInstallsInTheCLocale) {
  // Made by 7-Zip itself (tests/platform/archive/fixtures/make_fixtures.sh): the engine's files, a
  // Setup.exe script that leaves "setup-ran" beside itself, and "sub dir/深层/文件.txt". The
  // installer runs in the C locale, where no name beyond ASCII converts.
  fs::create_directories(Packages());
  fs::copy_file(fs::path(TESSARO_SOURCE_DIR) / "tests" / "platform" / "archive" / "fixtures" / "engine-lzma2.7z",
                Packages() / "Application.7z");
  testing_support::Devserver server(root_, Services(0, /*packed=*/false), Packages());
  ASSERT_TRUE(server.ready());

  const int code = Run();
  const std::string log = ReadInstallerLog();
  ASSERT_EQ(code, 0) << log;
  EXPECT_EQ(CountOf(log, "extract file fail"), 0u) << log;
  const fs::path extracted = DriveC(std::string(kData) + "\\Component\\Application");
  std::ifstream deep(extracted / "sub dir" / "\u6DF1\u5C42" / "\u6587\u4EF6.txt", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(deep)), std::istreambuf_iterator<char>()),
            "\u6DF1\u5C42\u76EE\u5F55\u91CC\u7684\u6587\u4EF6\n");
  EXPECT_TRUE(fs::is_regular_file(extracted / "setup-ran")) << "the package's Setup.exe ran";
  EXPECT_EQ(reg::GetString(Hive::kLocalMachine, kProductKey, u"Version", u"<absent>"), u"3.1.0.0");
}

// One way the install stage fails, what the test does to the machine for it, and the exit code. (A
// folder where the archive library belongs, 8, cannot outlive start-up's clean-up of the temporary
// folder: the task's own tests put it there.)
struct Failure {
  const char* name;
  int exit_code;
  void (*arrange)(InstallRun& test, json& services);
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class InstallFailure : public InstallRun, public ::testing::WithParamInterface<Failure> {};

const Failure kFailures[] = {
    {"SetupFails", 3, [](InstallRun&, json&) { InstallRun::DescribeSetup(5); }},
    {"RegistryRefused", 4,
     [](InstallRun& test, json&) {
       test.root_.DescribeMachine(
           {{"registry_deny", {{{"hive", "HKCU"}, {"key", platform::Utf16ToUtf8(kEngineKey)}, {"access", "write"}}}}});
     }},
    {"PackageDoesNotExtract", 5,
     [](InstallRun& test, json& services) {
       services.erase("package_trees");
       const fs::path packages = test.Packages();
       std::ofstream(packages / "Application.7z", std::ios::binary) << std::string(100000, '\x5a');
     }},
    {"EngineWithoutUninstaller", 9,
     [](InstallRun& test, json&) { fs::remove(test.Tree() / "Uninstall.exe"); }},
};

TEST_P(InstallFailure, EndsWithItsCode) {
  const Failure& failure = GetParam();
  fs::create_directories(Packages());
  json services = Services();
  failure.arrange(*this, services);
  testing_support::Devserver server(root_, services, Packages());
  ASSERT_TRUE(server.ready());

  const int code = Run();
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(code, failure.exit_code) << log;
  EXPECT_EQ(CountOf(log, "extract file fail"), failure.exit_code == 5 ? 3u : 0u) << log;
  // Setup.exe runs only after the package extracted and passed its check.
  const size_t setups = testing_support::WaitForProgramRuns("Setup.exe", 1, failure.exit_code == 3 ? 20000 : 0).size();
  EXPECT_EQ(setups, failure.exit_code == 3 ? 1u : 0u);
  // The failure was reported with its own code.
  bool reported = false;
  for (const auto& event : EventsNamed("nv_error")) reported |= event.params.at("error_code") == std::to_string(failure.exit_code);
  EXPECT_TRUE(reported);
}

INSTANTIATE_TEST_SUITE_P(Table, InstallFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
