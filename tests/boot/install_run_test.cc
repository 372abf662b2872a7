// The installer as a process in a whole silent install (install action 0) against the stand-in
// services: the engine package packed from the fixture tree, downloaded, extracted, checked and set
// up by the program stand-in as its Setup.exe; what it leaves (files, registry, published states)
// and the exit code of each way the install stage fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/registry.h"
#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "platform/core/win_path.h"
#include "platform/files/known_folders.h"
#include "tests/boot/installer_run.h"
#include "tests/support/devserver.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/ui_test_client.h"
#include "tests/support/xvfb_server.h"

namespace boot {

namespace {

namespace fs = std::filesystem;
using namespace boot_test;
using json = nlohmann::json;
using base::reg::Hive;

constexpr char kVersion[] = "3.1.0.0";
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
    EXPECT_EQ(base::reg::GetString(v.hive, v.key, v.name, u"<absent>"), v.text) << platform::Utf16ToUtf8(v.name);
  }
  const std::u16string settings = u"SOFTWARE\\Quillon\\Tessaro\\Settings\\TessaroSettings";
  EXPECT_EQ(base::reg::GetQword(Hive::kCurrentUser, kEngineKey, u"BrandCode", 7), 0u);
  // No box and image among the components: client type 1, in both hives.
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, kProductKey, u"ClientType", 7), 1u);
  EXPECT_EQ(base::reg::GetQword(Hive::kCurrentUser, kProductKey, u"ClientType", 7), 1u);
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, settings, u"VelmoraAutoStartSwitch", 7), 1u);
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, settings, u"AppStoreAutoStartSwitch", 7), 1u);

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

// The user's folders in the machine of the moment: "Roaming\Quillon" and "Temp\Quillon".
struct ProfilePlaces {
  fs::path roaming = *platform::ToHostPath(*platform::GetFolderPath(platform::kCsidlAppData)) / "Quillon";
  fs::path temp = *platform::ToHostPath(platform::TempPathW()) / "Quillon";
  fs::path db = roaming / "Tessaro" / "db";
};

struct PlantedLinks {
  const char* name;
  std::vector<fs::path> (*linked_folders)(const ProfilePlaces&);  // each a link to a folder of its own outside
  std::vector<fs::path> (*linked_files)(const ProfilePlaces&);    // each a link to a missing file outside
  int exit_code;
};

void PrintTo(const PlantedLinks& links, std::ostream* out) { *out << links.name; }

std::vector<fs::path> NoPlaces(const ProfilePlaces&) { return {}; }

const PlantedLinks kPlantedLinks[] = {
    {"TheStoresFolders",
     [](const ProfilePlaces& p) {
       return std::vector<fs::path>{p.db, p.roaming / "signet", p.roaming / "RadaDovuzi", p.roaming / "SignetConfig"};
     },
     NoPlaces, 0},
    {"TheFolderAboveThem", [](const ProfilePlaces& p) { return std::vector<fs::path>{p.roaming}; }, NoPlaces, 0},
    {"TheTemporaryFolder", [](const ProfilePlaces& p) { return std::vector<fs::path>{p.temp / "Tessaro"}; }, NoPlaces,
     8},
    {"TheDatabases", NoPlaces,
     [](const ProfilePlaces& p) {
       return std::vector<fs::path>{p.db / "OTable.db", p.db / "install_states.db"};
     },
     0},
};

// The elevated installer writes into the desktop user's profile, which that user may change while it
// runs: a folder of it replaced by a link out of the machine, or a link at a database's place (one
// that leads nowhere included), never leads a write outside. The stores that fail so are not needed
// for an install; the archive library is, and its refusal ends the stage with 8. One install per
// test, so that each has a test's time-out to itself.
class ProfileLinkRun : public InstallRun, public ::testing::WithParamInterface<PlantedLinks> {};

TEST_P(ProfileLinkRun, NothingIsWrittenThroughLinksPlantedInTheProfile) {
  const PlantedLinks& links = GetParam();
  const ProfilePlaces places;
  const testing_support::RemovedAtEnd outside_folder(root_.dir().string() + "-outside");
  const fs::path& outside = outside_folder.path();
  fs::create_directories(outside);
  for (const fs::path& folder : links.linked_folders(places)) {
    const fs::path target = outside / folder.filename();
    fs::create_directories(target);
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(target, folder);
  }
  for (const fs::path& file : links.linked_files(places)) {
    fs::create_directories(file.parent_path());
    fs::create_symlink(outside / (file.filename().string() + ".made"), file);
  }
  fs::create_directories(Packages());
  testing_support::Devserver server(root_, Services(), Packages());
  ASSERT_TRUE(server.ready());

  EXPECT_EQ(Run(), links.exit_code) << ReadInstallerLog();
  // Everything there but the folders the links lead to.
  std::vector<std::string> made;
  for (const auto& entry : fs::recursive_directory_iterator(outside)) {
    const fs::path relative = entry.path().lexically_relative(outside);
    if (!entry.is_directory() || relative.has_parent_path()) made.push_back(relative.string());
  }
  EXPECT_EQ(made, std::vector<std::string>{}) << "nothing is made outside the machine";
}

INSTANTIATE_TEST_SUITE_P(Places, ProfileLinkRun, ::testing::ValuesIn(kPlantedLinks),
                         [](const ::testing::TestParamInfo<PlantedLinks>& info) {
                           return std::string(info.param.name);
                         });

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
  EXPECT_EQ(base::reg::GetString(Hive::kLocalMachine, kProductKey, u"Version", u"<absent>"), u"3.1.0.0");
}

// A registration that stopped after the main version (here its uninstall entry refused; a kill there
// leaves the same) is made whole by the next run: the product, whose files are all there, does not
// count as installed until the registration's last write.
TEST_F(InstallRun, ARegistrationStoppedAfterTheVersionIsMadeWholeByTheNextRun) {
  // A setup that leaves the whole app store, so that a recorded version alone would pass for a full
  // install.
  json files = json::array();
  for (const char* name : {"Tessaro.exe", "TessaroEmulator.exe", "store_ui_dll.dll"}) {
    files.push_back({{"path", std::string(kInstall) + "\\Application\\" + kVersion + "\\" + name}, {"content", name}});
  }
  testing_support::DescribeProgram(
      "Setup.exe", {{"exit_code", 0},
                    {"registry", {{{"hive", "HKLM"}, {"key", platform::Utf16ToUtf8(kEngineKey)},
                                   {"name", "Version"}, {"value", kVersion}}}},
                    {"files", files}});
  fs::create_directories(Packages());
  testing_support::Devserver server(root_, Services(), Packages());
  ASSERT_TRUE(server.ready());
  const std::u16string entry = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaro";
  const std::u16string settings = u"SOFTWARE\\Quillon\\Tessaro\\Settings\\TessaroSettings";

  root_.DescribeMachine({{"registry_deny", {{{"hive", "HKLM"}, {"key", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                                              {"access", "write"}}}}});
  ASSERT_EQ(Run(), 4) << ReadInstallerLog();
  ASSERT_EQ(base::reg::GetString(Hive::kLocalMachine, kProductKey, u"Version", u"<absent>"), u"3.1.0.0");
  ASSERT_EQ(base::reg::GetString(Hive::kLocalMachine, entry, u"DisplayVersion", u"<absent>"), u"<absent>");

  root_.DescribeMachine({{"registry_deny", nullptr}});
  ASSERT_EQ(Run(), 0) << ReadInstallerLog();
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(CountOf(log, "already install fully zqv"), 0u) << log;
  EXPECT_EQ(testing_support::WaitForProgramRuns("Setup.exe", 2, 20000).size(), 2u);
  EXPECT_EQ(base::reg::GetString(Hive::kLocalMachine, entry, u"DisplayVersion", u"<absent>"), u"3.1.0.0");
  EXPECT_EQ(base::reg::GetString(Hive::kClassesRoot, u"Tessaro", u"", u"<absent>"), u"Velmora class");
  EXPECT_NE(base::reg::GetQword(Hive::kLocalMachine, settings, u"VelmoraAutoStartSwitch", 7), 7u);
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, kProductKey, u"RegistrationPending", 7), 7u) << "no mark left";

  // Whole now: a third run finds the product installed.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(CountOf(ReadInstallerLog(), "already install fully zqv"), 1u);
}

// One way the install stage fails, what the test does to the machine for it, the exit code, how
// often Setup.exe runs and the line the log holds. (A folder where the archive library belongs, 8,
// cannot outlive start-up's clean-up of the temporary folder: the task's own tests put it there.)
// A write of the last step that fails is logged; only those that make the product removable and
// launchable fail the stage.
struct Failure {
  const char* name;
  int exit_code;
  size_t setup_runs;
  const char* logged;
  void (*arrange)(InstallRun& test, json& services);
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class InstallFailure : public InstallRun, public ::testing::WithParamInterface<Failure> {};

void RefuseWrites(InstallRun& test, const char* hive, const char* key) {
  test.root_.DescribeMachine({{"registry_deny", {{{"hive", hive}, {"key", key}, {"access", "write"}}}}});
}

const Failure kFailures[] = {
    {"SetupFails", 3, 1, "execute setup fail, code: 5", [](InstallRun&, json&) { InstallRun::DescribeSetup(5); }},
    {"RegistryRefused", 4, 0, "set pre registery fail",
     [](InstallRun& test, json&) { RefuseWrites(test, "HKCU", "SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator"); }},
    {"PackageDoesNotExtract", 5, 0, "install comps fail 5",
     [](InstallRun& test, json& services) {
       services.erase("package_trees");
       const fs::path packages = test.Packages();
       std::ofstream(packages / "Application.7z", std::ios::binary) << std::string(100000, '\x5a');
     }},
    {"EngineWithoutUninstaller", 9, 0, "Uninstall.exe not exist",
     [](InstallRun& test, json&) { fs::remove(test.Tree() / "Uninstall.exe"); }},
    {"UninstallEntryRefused", 4, 1, "[ERROR] write uninstall entry fail: Tessaro",
     [](InstallRun& test, json&) {
       RefuseWrites(test, "HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
     }},
    {"UrlProtocolRefused", 4, 1, "[ERROR] register url protocol fail: Tessaro",
     [](InstallRun& test, json&) { RefuseWrites(test, "HKCR", "Tessaro"); }},
    {"AutoStartSwitchRefused", 0, 1, "[ERROR] write auto start switch fail: VelmoraAutoStartSwitch",
     [](InstallRun& test, json&) {
       RefuseWrites(test, "HKLM", "SOFTWARE\\Quillon\\Tessaro\\Settings\\TessaroSettings");
     }},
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
  EXPECT_NE(log.find(failure.logged), std::string::npos) << log;
  EXPECT_EQ(CountOf(log, "extract file fail"), failure.exit_code == 5 ? 3u : 0u) << log;
  // The install thread ended, whatever the outcome, and the log says no more than that.
  EXPECT_EQ(CountOf(log, "install_task exit, thread ended"), 1u) << log;
  // Setup.exe runs only after the package extracted and passed its check.
  const size_t setups = testing_support::WaitForProgramRuns("Setup.exe", failure.setup_runs, 20000).size();
  EXPECT_EQ(setups, failure.setup_runs);
  // A failure was reported with its own code.
  bool reported = false;
  for (const auto& event : EventsNamed("nv_error")) reported |= event.params.at("error_code") == std::to_string(failure.exit_code);
  EXPECT_EQ(reported, failure.exit_code != 0);
}

INSTANTIATE_TEST_SUITE_P(Table, InstallFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// The windowed run driven as a user drives it, through the test-control channel: the agreement, the
// install button, the installing card; it installs what the silent run installs and exits 0.
// Headless on the virtual clock, and on an Xvfb display of the test's own: one install per test.
class WindowedInstallRun : public InstallRun, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowedInstallRun, AWindowedInstallDrivenLikeAUserInstallsTheProduct) {
  const bool on_display = GetParam();
  std::unique_ptr<testing_support::XvfbServer> xvfb;
  std::vector<std::string> env;
  if (on_display) {
    std::string why_not;
    xvfb = testing_support::XvfbServer::Start(&why_not);
    if (!xvfb) GTEST_SKIP() << "no run on a display: " << why_not;
    env.push_back("DISPLAY=" + xvfb->display());
  } else {
    env.push_back("DISPLAY=");
  }
  root_.SetSettings({{"ui_backend", on_display ? "sdl" : "headless"}});
  testing_support::Devserver server(root_, Services(), Packages());
  ASSERT_TRUE(server.ready());

  const fs::path socket = root_.dir() / "ui.sock";
  env.push_back(testing_support::UiTestSocketEnv(socket));
  auto run = ChildProcess::Spawn({testing_support::BinPath("TessaroInstaller").string(), "--install-action", "0"}, env,
                                 testing_support::ChildStderr::kInherit);
  ASSERT_TRUE(run);
  auto ui = testing_support::UiTestClient::Connect(socket);
  ASSERT_TRUE(ui);
  ASSERT_TRUE(ui->WaitForWindow("velmora_install"));
  EXPECT_FALSE((*ui->Control("velmora_install", "install_btn"))["enabled"].get<bool>());
  EXPECT_EQ((*ui->Control("velmora_install", "install_path_edit"))["text"], kInstall);
  ASSERT_TRUE(ui->Click("velmora_install", "authorize_option"));
  ASSERT_TRUE(ui->Click("velmora_install", "install_btn"));
  ASSERT_EQ(run->Wait(static_cast<int>(std::chrono::milliseconds(kRunLimit).count())), 0) << ReadInstallerLog();

  std::ifstream main_version(DriveC(std::string(kInstall) + "\\Application\\" + kVersion + "\\MAIN_VERSION"),
                             std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(main_version)), std::istreambuf_iterator<char>()), kVersion);
  EXPECT_EQ(testing_support::WaitForProgramRuns("Setup.exe").size(), 1u);
  EXPECT_EQ(base::reg::GetString(Hive::kLocalMachine, kProductKey, u"InstallPath", u""),
            platform::Utf8ToUtf16(kInstall));
  EXPECT_EQ(base::reg::GetString(Hive::kLocalMachine, kEngineKey, u"Version", u""), u"3.1.0.0");
  const std::string log = ReadInstallerLog();
  EXPECT_NE(log.find("NotifyComplete"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, WindowedInstallRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnADisplay" : "Headless");
                         });

}  // namespace

}  // namespace boot
