/*
 * Tests how the install, data and component folders are chosen from the described drives, the
 * command line and the app's reported size. It also tests how the drive list is filtered, ordered
 * and printed, and how a folder given on the command line is normalised. Each fixture test
 * describes drives under a temporary machine root and builds a GConfig whose app_info service
 * records every package name it is asked for. The test then calls InitDefaultDirectory or
 * UpdateDiskInfoList and checks the record's fields and the disk events in the event log.
 * GetDiskSpaceRequired, DiskInfoListText and GetStoreUiDllPath are checked on their own.
 */
#include "src/install_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/host_path.h"
#include "tests/base/drive_fixture.h"
#include "tests/support/event_log.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;

namespace installer {

namespace fs = std::filesystem;
using json = nlohmann::json;

}  // namespace installer

using testing_support::DescribeDrives;
using testing_support::LoggedEvent;

namespace installer {

namespace {

// 1073741824 bytes; 20 GiB is the size used when no app size is known.
constexpr uint64_t GiB = 1ull << 30;

std::vector<WString> CommandLine(const std::vector<WString>& args) {
  std::vector<WString> argv = {u"C:\\Downloads\\TessaroInstaller.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// An app-detail answer whose app needs `bytes`.
std::string AppDetail(uint64_t bytes) {
  // ext_info is itself JSON text nested as a string, the form GetDiskSpaceRequired reads; an
  // ext_info given as an object yields the default size.
  json ext_info = {{"disk_space_required", bytes}};
  return json{{"apps", {{"com.game", {{"pkg_name", "com.game"}, {"ext_info", ext_info.dump()}}}}}}.dump();
}

// The service lambda captures this and writes into asked, so the object is used where it was
// built. ParseCmd runs only after the service is set.
struct DetailAnsweredConfig {
  explicit DetailAnsweredConfig(const std::vector<WString>& args, std::optional<std::string> detail = std::nullopt)
      : config(CommandLine(args)) {
    // Each call records the package name and returns the same detail; std::nullopt stands for an
    // unanswered ask.
    config.services.app_info = [this, detail](const std::string& pkg_name) {
      asked.push_back(pkg_name);
      return detail;
    };
    config.ParseCmd();
  }
  config::GConfig config;
  std::vector<std::string> asked;
};

class InstallDirectory : public ::testing::Test {
 protected:
  // Event logging is enabled for root_, so DiskEvents reads only what this test's calls logged.
  InstallDirectory() {
    base::MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
  }
  // C: a solid-state drive with 10 GiB free, D: a hard disk with 200 GiB free.
  static void TwoDrives(const testing_support::TempMachineRoot& root) {
    DescribeDrives(root, {{"C", {{"bus", "sata"}, {"solid_state", true}, {"free_mb", 10240}}},
                           {"D", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 204800}}}});
  }
  fs::path Host(const std::u16string& path) const { return *platform::ToHostPath(path); }
  // Every logged event must be a disk confirmation; the events are returned so a test can count
  // them or check their parameters.
  std::vector<LoggedEvent> DiskEvents() const {
    std::vector<LoggedEvent> events = testing_support::ReadEventLog();
    for (const LoggedEvent& e : events) EXPECT_EQ(e.event, "installer_disk_confirm");
    return events;
  }
  testing_support::TempMachineRoot root_;
};

// With 20 GiB needed, only D has enough space. With 5 GiB, C has enough and wins over D's larger
// free space because it is an SSD. Without an answer, the 20 GiB default picks D again.
TEST_F(InstallDirectory, OrdinaryStartTakesTheBestDriveForTheApp) {
  struct Case {
    std::optional<std::string> detail;
    uint64_t required;
    char16_t letter;
  } cases[] = {
      {AppDetail(20 * GiB), 20 * GiB, u'D'},
      {AppDetail(5 * GiB), 5 * GiB, u'C'},
      {std::nullopt, 20 * GiB, u'D'},  // no answer: 20 GiB
  };
  for (const Case& c : cases) {
    // The drives are described again for each case on the same root.
    TwoDrives(root_);
    DetailAnsweredConfig i({}, c.detail);
    InitDefaultDirectory(i.config);
    const WString l(1, c.letter);
    EXPECT_EQ(i.config.install_dir, l + u":\\Program Files\\Quillon\\Tessaro");
    EXPECT_EQ(i.config.data_dir, l + u":\\Program Files\\Quillon\\TessaroData");
    EXPECT_EQ(i.config.component_dir, l + u":\\Program Files\\Quillon\\TessaroData\\Component");
    EXPECT_EQ(i.config.disk_space_required, c.required);
    ASSERT_EQ(i.config.disk_list.size(), 2u);
    EXPECT_EQ(i.config.disk_list[0].root, l + u":/");
    EXPECT_EQ(i.config.recommended_disk_root, l + u":/");
  }
  EXPECT_TRUE(DiskEvents().empty());  // an ordinary start reports nothing
}

// I (FAT32) and J (removable) are left out. At 20 GiB (20480 MB), C's 10240 MB is not enough, so C
// comes last. F and E are SSDs with enough space, and F comes first because E is on USB. Among the
// hard disks, H's 50000 MB comes before D and G at 30000 MB each, and D keeps its place before G.
TEST_F(InstallDirectory, DiskListSortsByEnoughThenSolidStateThenNotUsbThenFree) {
  DescribeDrives(root_, {
                            {"C", {{"bus", "sata"}, {"solid_state", true}, {"free_mb", 10240}}},
                            {"D", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 30000}}},
                            {"E", {{"bus", "usb"}, {"solid_state", true}, {"free_mb", 40000}}},
                            {"F", {{"bus", "sata"}, {"solid_state", true}, {"free_mb", 25000}}},
                            {"G", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 30000}}},
                            {"H", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 50000}}},
                            {"I", {{"bus", "sata"}, {"solid_state", true}, {"file_system", "FAT32"}, {"free_mb", 90000}}},
                            {"J", {{"bus", "sata"}, {"solid_state", true}, {"type", "removable"}, {"free_mb", 90000}}},
                        });
  DetailAnsweredConfig i({}, AppDetail(20 * GiB));
  UpdateDiskInfoList(i.config);
  std::vector<WString> roots;
  for (const base::DiskInfo& d : i.config.disk_list) roots.push_back(d.root);
  EXPECT_THAT(roots, testing::ElementsAre(u"F:/", u"E:/", u"H:/", u"D:/", u"G:/", u"C:/"));
}

// The app's size is asked once per process: an ask that got no answer is not repeated (20 GiB
// stands), nor is one whose answer is at hand; the drives are measured at every call.
TEST_F(InstallDirectory, TheAppsSizeIsAskedOncePerProcess) {
  // This record's service has no answer, so the first call asks for com.game and gets nothing.
  TwoDrives(root_);
  DetailAnsweredConfig unanswered({u"--app-id=com.game"});
  UpdateDiskInfoList(unanswered.config);
  unanswered.config.services.app_info = [&unanswered](const std::string& pkg_name) -> std::optional<std::string> {
    unanswered.asked.push_back(pkg_name);
    return AppDetail(GiB);
  };
  // Only C is described now, and a new service that would answer is installed; neither the new
  // service nor the new drive set brings another ask, yet the list is measured again.
  DescribeDrives(root_, {{"C", {{"bus", "sata"}, {"solid_state", true}, {"free_mb", 10240}}}});
  UpdateDiskInfoList(unanswered.config);
  EXPECT_EQ(unanswered.asked, std::vector<std::string>({"com.game"}));
  EXPECT_EQ(unanswered.config.app_detail_text, "");
  EXPECT_EQ(unanswered.config.disk_space_required, 20 * GiB);
  EXPECT_EQ(unanswered.config.disk_list.size(), 1u);

  // An answered ask is stored in app_detail_text and is not repeated on the second call.
  DetailAnsweredConfig answered({u"--app-id=com.game"}, AppDetail(GiB));
  UpdateDiskInfoList(answered.config);
  UpdateDiskInfoList(answered.config);
  EXPECT_EQ(answered.asked, std::vector<std::string>({"com.game"}));
  EXPECT_EQ(answered.config.app_detail_text, AppDetail(GiB));
  EXPECT_EQ(answered.config.disk_space_required, GiB);

  DetailAnsweredConfig no_app({});
  // Without an app id, the service is still asked once, with an empty package name.
  no_app.config.install_config.app_id.reset();
  UpdateDiskInfoList(no_app.config);
  EXPECT_EQ(no_app.asked, std::vector<std::string>({""}));
}

TEST_F(InstallDirectory, NoQualifyingDriveFallsBackToC) {
  // C is excluded as FAT32 and D as removable, so no drive qualifies. The install folder then
  // falls back to drive C, and the list prints as empty text.
  DescribeDrives(root_, {{"C", {{"file_system", "FAT32"}, {"free_mb", 90000}}},
                         {"D", {{"type", "removable"}, {"free_mb", 90000}}}});
  DetailAnsweredConfig i({});
  InitDefaultDirectory(i.config);
  EXPECT_TRUE(i.config.disk_list.empty());
  EXPECT_EQ(i.config.install_dir, u"C:\\Program Files\\Quillon\\Tessaro");
  EXPECT_EQ(DiskInfoListText(i.config.disk_list), "");
}

// Each accepted result uses backslashes, has no trailing separator unless it is a drive root, and
// resolves "." and "..", stopping at the root. The drive letter keeps its case, and the folder is
// created. Relative, drive-relative, empty, root-only, UNC and undescribed-drive paths return the
// fallback, as do paths to or inside a file. E's 5000 MB does not block it here.
TEST_F(InstallDirectory, CommandLineFoldersAreNormalisedAndUsedWhenUsable) {
  DescribeDrives(root_, {{"C", {{"bus", "sata"}, {"solid_state", true}, {"free_mb", 10240}}},
                         {"D", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 204800}}},
                         {"E", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 5000}}}});
  fs::create_directories(Host(u"D:\\exists"));
  std::ofstream(Host(u"D:\\file.txt")) << "x";
  const WString fallback = u"F:\\fallback";
  struct Case {
    WString folder;
    WString result;  // the fallback when empty
  } cases[] = {
      {u"d:/Games/Tessaro/", u"d:\\Games\\Tessaro"},
      {u"D:\\a\\.\\b\\..\\c\\\\", u"D:\\a\\c"},
      {u"d:\\Games\\..\\Other", u"d:\\Other"},
      {u"C:\\a\\..\\..\\..", u"C:\\"},
      {u"E:", u"E:\\"},
      {u"E:/", u"E:\\"},
      {u"D:\\exists\\", u"D:\\exists"},
      {u"games\\x", u""},
      {u"D:games", u""},
      {u"", u""},
      {u"/", u""},
      {u"\\\\server\\share\\x", u""},
      {u"Q:\\nowhere", u""},
      {u"D:\\file.txt", u""},      // an existing file is not a folder
      {u"D:\\file.txt\\sub", u""},  // nor can a folder be made inside it
  };
  for (const Case& c : cases) {
    const WString expected = c.result.empty() ? fallback : c.result;
    EXPECT_EQ(NormalizeInstallPath(c.folder, fallback), expected) << platform::Utf16ToUtf8(c.folder);
    if (!c.result.empty()) {
      EXPECT_TRUE(fs::is_directory(Host(c.result))) << platform::Utf16ToUtf8(c.folder);
    }
  }
  // A rejected relative path creates nothing under C.
  EXPECT_FALSE(fs::exists(Host(u"C:\\games")));
}

TEST_F(InstallDirectory, LadderChoosesTheDriveAndReportsIt) {
  using Params = std::map<std::string, std::string>;
  // The drive the ladder picks for these starts: D, a hard disk (type 2), strategy 3, with 204800
  // MB free.
  const Params ladder = {{"disk_type", "2"}, {"disk_id", "D"}, {"disk_strategy", "3"}, {"disk_free_size", "204800"}};
  // Adds the ladder keys to a case's extra keys; the two sets never share a key, so insert drops
  // nothing.
  auto with = [&ladder](Params more) {
    more.insert(ladder.begin(), ladder.end());
    return more;
  };
  struct Case {
    std::vector<WString> args;
    WString install_dir;
    WString data_dir;
    Params params;
  } cases[] = {
      {{u"--install-by-sdk=1"}, u"D:\\Program Files\\Quillon\\Tessaro", u"D:\\Program Files\\Quillon\\TessaroData",
       ladder},
      {{u"--install-directory", u"d:/Games/Tessaro/"}, u"d:\\Games\\Tessaro", u"D:\\Program Files\\Quillon\\TessaroData",
       with({{"disk_type_actual", "2"}, {"disk_id_actual", "D"}, {"disk_free_size_actual", "204800"},
             {"cmd_line_install_directory", "d:/Games/Tessaro/"}})},
      {{u"--install-directory", u"c:\\Games"}, u"c:\\Games", u"C:\\Program Files\\Quillon\\TessaroData",
       with({{"disk_type_actual", "1"}, {"disk_id_actual", "C"}, {"disk_free_size_actual", "10240"},
             {"cmd_line_install_directory", "c:\\Games"}})},
      // A drive that is not usable: the ladder's drive, and the folder's drive is not measured.
      {{u"--install-directory", u"G:\\Games"}, u"D:\\Program Files\\Quillon\\Tessaro",
       u"D:\\Program Files\\Quillon\\TessaroData",
       with({{"disk_type_actual", "0"}, {"disk_id_actual", "C"}, {"disk_free_size_actual", "0"},
             {"cmd_line_install_directory", "G:\\Games"}})},
      // A relative folder names no drive: the ladder's drive, its text reported.
      {{u"--install-directory", u"games\\x"}, u"D:\\Program Files\\Quillon\\Tessaro",
       u"D:\\Program Files\\Quillon\\TessaroData", with({{"cmd_line_install_directory", "games\\x"}})},
  };
  for (const Case& c : cases) {
    testing_support::TempMachineRoot root;
    testing_support::EnableEventLog(root);
    TwoDrives(root);
    DetailAnsweredConfig i(c.args);
    InitDefaultDirectory(i.config);
    const std::string name = platform::Utf16ToUtf8(c.args.back());
    EXPECT_EQ(i.config.install_dir, c.install_dir) << name;
    EXPECT_EQ(i.config.data_dir, c.data_dir) << name;
    // On these starts the app is never asked for its size, so the default 20 GiB stays.
    EXPECT_TRUE(i.config.disk_list.empty()) << name;  // not built on these starts
    EXPECT_TRUE(i.config.recommended_disk_root.empty()) << name;
    EXPECT_TRUE(i.asked.empty()) << name;
    EXPECT_EQ(i.config.disk_space_required, 20 * GiB) << name;
    std::vector<LoggedEvent> events = DiskEvents();
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(testing_support::ParamsOf(events[0], c.params), c.params) << name;
  }
}

TEST_F(InstallDirectory, DownloadDirectoryReplacesTheComponentFolder) {
  DescribeDrives(root_, {{"C", {{"bus", "sata"}, {"solid_state", true}, {"free_mb", 10240}}},
                         {"D", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 204800}}},
                         {"E", {{"bus", "sata"}, {"solid_state", false}, {"free_mb", 5000}}}});
  // "E:" is normalised to "E:\" and replaces the component folder, while the install folder is
  // still chosen on D. A relative download folder is rejected and keeps the default component
  // folder.
  DetailAnsweredConfig bare({u"--download-directory=E:"});
  InitDefaultDirectory(bare.config);
  EXPECT_EQ(bare.config.component_dir, u"E:\\");
  EXPECT_EQ(bare.config.install_dir, u"D:\\Program Files\\Quillon\\Tessaro");

  DetailAnsweredConfig relative({u"--download-directory=downloads"});
  InitDefaultDirectory(relative.config);
  EXPECT_EQ(relative.config.component_dir, u"D:\\Program Files\\Quillon\\TessaroData\\Component");
}

// Only the first app counts, whether apps is an array or an object, taken in written order: "z.b"
// gives 2 before "a.a". A fractional size is cut to 1500000000, and zero is kept. Text, negative,
// overflowing, missing or malformed values all give 21474836480, which is 20 GiB.
TEST(DiskSpaceRequired, ReadFromTheFirstAppsExtInfo) {
  auto detail = [](const json& apps) { return json{{"apps", apps}}.dump(); };
  auto ext = [](const json& value) { return json{{"ext_info", value}}; };
  const std::string one_gib = json{{"disk_space_required", 1073741824}}.dump();
  constexpr uint64_t kDefault = 21474836480ull;
  struct Case {
    const char* name;
    std::string text;
    uint64_t required;
  } cases[] = {
      {"array", detail(json::array({ext(one_gib)})), 1073741824},
      {"object keyed by package", detail({{"com.a", ext(one_gib)}}), 1073741824},
      {"first member as written",
       R"({"apps":{"z.b":{"ext_info":"{\"disk_space_required\":2}"},"a.a":{"ext_info":"{\"disk_space_required\":3}"}}})",
       2},
      {"floating number cut", detail(json::array({ext(R"({"disk_space_required":1500000000.9})")})), 1500000000},
      {"zero", detail(json::array({ext(R"({"disk_space_required":0})")})), 0},
      {"text number", detail(json::array({ext(R"({"disk_space_required":"1073741824"})")})), kDefault},
      {"negative", detail(json::array({ext(R"({"disk_space_required":-5})")})), kDefault},
      {"too large", detail(json::array({ext(R"({"disk_space_required":1e30})")})), kDefault},
      {"no size", detail(json::array({ext("{}")})), kDefault},
      {"ext_info not text", detail(json::array({ext(json::parse(one_gib))})), kDefault},
      {"ext_info not JSON", detail(json::array({ext("{x")})), kDefault},
      {"no ext_info", detail(json::array({json::object()})), kDefault},
      {"app not an object", detail(json::array({5})), kDefault},
      {"empty array", detail(json::array()), kDefault},
      {"empty object", detail(json::object()), kDefault},
      {"null apps", detail(nullptr), kDefault},
      {"apps a number", detail(3), kDefault},
      {"no apps", "{}", kDefault},
      {"not JSON", "", kDefault},
  };
  for (const Case& c : cases) EXPECT_EQ(GetDiskSpaceRequired(c.text), c.required) << c.name;
}

// The fields are listed in printed order: root, total, free, system, SSD, USB, enough. The largest
// uint64 value prints in full, and an empty list prints as empty text.
TEST(DiskInfoListText, EachDriveInBracketsJoinedByBars) {
  std::vector<base::DiskInfo> disks = {
      {u"C:/", 500, 100, true, true, false, false},
      {u"E:/", 18446744073709551615ull, 7, false, false, true, true},
  };
  EXPECT_EQ(DiskInfoListText(disks),
            "[Root:C:/][Total:500][Free:100][System:Y][SSD:Y][USB:N][Enough:N] | "
            "[Root:E:/][Total:18446744073709551615][Free:7][System:N][SSD:N][USB:Y][Enough:Y]");
  EXPECT_EQ(DiskInfoListText({}), "");
}

TEST_F(InstallDirectory, StoreUiLibraryLiesInTheApplicationVersionFolder) {
  EXPECT_EQ(GetStoreUiDllPath(), u"C:\\Program Files\\Quillon\\Tessaro\\Application\\1.0.0.0\\store_ui_dll.dll");
  ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator",
                                   u"Version", u"3.0.90.0"));
  EXPECT_EQ(GetStoreUiDllPath(), u"C:\\Program Files\\Quillon\\Tessaro\\Application\\3.0.90.0\\store_ui_dll.dll");
}

}  // namespace

}  // namespace installer
