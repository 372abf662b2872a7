/*
 * Tests the report SDK's path helpers against a temporary machine root whose drive C is a host
 * folder. NormalizeSlashes and AppendBackslash rewrite separators. CreateFolderPath and
 * CreateParentFolder make the missing levels and refuse files on the way, unknown drives and
 * relative paths. The per-key ini paths lie under the roaming application-data folder and come
 * back empty without it.
 */
#include "report_sdk/report/utils/folder_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "report_sdk/report/utils/settings_files.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;
using testing_support::TempMachineRoot;

namespace report_sdk {

namespace fs = std::filesystem;

namespace {

// The host folder that the roaming application-data path maps to inside the root.
fs::path Roaming(const TempMachineRoot& root) { return root.DriveC() / "Users" / "tessaro" / "AppData" / "Roaming"; }

}  // namespace

TEST(FolderPath, SlashesAndTrailingBackslash) {
  struct Case {
    const char16_t* path;
    const char16_t* normal;
  };
  // Runs of either separator collapse to one backslash, even the leading pair of a share path. A
  // trailing one is kept, and empty stays empty.
  const Case cases[] = {
      {u"C:/a//b", u"C:\\a\\b"},
      {u"\\\\server\\share", u"\\server\\share"},
      {u"C:\\a\\\\\\b/\\c\\", u"C:\\a\\b\\c\\"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::NormalizeSlashes(c.path), c.normal);
  }
  // The result is normalized and ends in exactly one backslash, whether the input had none or two.
  EXPECT_EQ(utils::AppendBackslash(u"C:/a"), u"C:\\a\\");
  EXPECT_EQ(utils::AppendBackslash(u"C:\\a\\\\"), u"C:\\a\\");
}

TEST(FolderPath, CreatesEachMissingLevelOfADrivePath) {
  TempMachineRoot root;
  // Mixed and doubled separators still yield the three levels x, y and z.
  EXPECT_TRUE(utils::CreateFolderPath(u"C:/x//y\\z"));
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "x" / "y" / "z"));
  EXPECT_TRUE(utils::CreateFolderPath(u"C:\\x\\y\\z\\")) << "existing folders count as made";

  // Only the folders above the last component are made. The file itself is not.
  EXPECT_TRUE(utils::CreateParentFolder(u"C:\\p\\q\\file.ini"));
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "p" / "q"));
  EXPECT_FALSE(fs::exists(root.DriveC() / "p" / "q" / "file.ini"));

  // Relative paths: the first backslash stands before index 2.
  const fs::path working = fs::current_path();
  EXPECT_FALSE(utils::CreateFolderPath(u"a\\b"));
  // The refusal creates nothing in the working directory either.
  EXPECT_FALSE(fs::exists(working / "a"));
  EXPECT_FALSE(utils::CreateFolderPath(u"nobackslash"));

  // A file where a folder belongs stops the creation.
  std::ofstream(root.DriveC() / "file") << "x";
  EXPECT_FALSE(utils::CreateFolderPath(u"C:\\file\\sub"));
}

TEST(FolderPath, AFileOrAMissingDriveOnTheWayFailsWhereverItStands) {
  TempMachineRoot root;
  fs::create_directories(root.DriveC() / "x" / "y");
  std::ofstream(root.DriveC() / "x" / "file") << "x";
  std::ofstream(root.DriveC() / "top") << "x";
  const char16_t* const refused[] = {
      u"C:\\x\\file",                // the path itself is a file
      u"C:\\x\\file\\sub\\deeper",     // a file below an existing folder
      u"C:\\top\\sub",                // a file right below the drive
      u"C:\\x\\file\\..\\made",        // a file that a later ".." would step back out of
      u"Q:\\nowhere\\sub",            // a drive the machine does not have
  };
  for (const char16_t* path : refused) EXPECT_FALSE(utils::CreateFolderPath(path)) << platform::Utf16ToUtf8(path);
  // The ".." case fails before anything is made beside the file.
  EXPECT_FALSE(fs::exists(root.DriveC() / "x" / "made"));

  // The deepest existing level may stand anywhere: only what is below it is made.
  EXPECT_TRUE(utils::CreateFolderPath(u"C:\\x\\y\\new\\newer"));
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "x" / "y" / "new" / "newer"));
  // A "." segment stays at the same level, so "dotted" lands under x\y.
  EXPECT_TRUE(utils::CreateFolderPath(u"C:\\x\\.\\y\\dotted"));
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "x" / "y" / "dotted"));
}

TEST(SettingsFiles, NamedAfterTheKeyUnderApplicationData) {
  TempMachineRoot root;
  // Resolved inside the root, under its tessaro profile.
  EXPECT_EQ(utils::AppDataFolder(), u"C:\\Users\\tessaro\\AppData\\Roaming");
  EXPECT_EQ(utils::SignetIniPath("TSRKEY0000000001"),
            u"C:\\Users\\tessaro\\AppData\\Roaming\\Quillon\\SignetConfig\\TSRKEY0000000001.ini");
  // Building the ini path also creates its folder. An empty key gives an empty path and creates
  // nothing.
  EXPECT_TRUE(fs::is_directory(Roaming(root) / "Quillon" / "SignetConfig"));
  EXPECT_EQ(utils::NvIniPath("TSRKEY0000000001"),
            u"C:\\Users\\tessaro\\AppData\\Roaming\\Quillon\\NvConfig\\TSRKEY0000000001.ini");
  EXPECT_TRUE(fs::is_directory(Roaming(root) / "Quillon" / "NvConfig"));
  EXPECT_EQ(utils::SignetIniPath(""), u"");
}

TEST(SettingsFiles, NoPathWithoutApplicationData) {
  TempMachineRoot root;
  // With known folder "26" described as absent, AppDataFolder and every path built on it come back
  // empty.
  root.DescribeMachine({{"known_folders", {{"26", false}}}});
  EXPECT_EQ(utils::AppDataFolder(), u"");
  EXPECT_EQ(utils::SignetIniPath("TSRKEY0000000001"), u"");
}

}  // namespace report_sdk
