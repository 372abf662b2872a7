/*
 * Checks GetFolderPath against a TempMachineRoot whose description names the user: standard
 * folders resolve under C:\, a folder the machine does not resolve gives no value, and
 * known_folders entries in the description replace or remove a folder. Or-ing kCsidlFlagCreate
 * into the id also makes the folder on the host, and fails when its drive is absent.
 */
#include "platform/files/known_folders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

using namespace platform;

TEST(KnownFolders, TheUsersFoldersAndTheirOverrides) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"user", "alice"}});
  struct Case {
    int csidl;
    std::optional<WString> want;
  } cases[] = {
      {kCsidlAppData, u"C:\\Users\\alice\\AppData\\Roaming"},
      {kCsidlProgramFiles, u"C:\\Program Files"},
      {kCsidlDesktop, u"C:\\Users\\alice\\Desktop"},
      {kCsidlCommonPrograms, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {0x0005, std::nullopt},  // a folder this machine does not resolve
  };
  for (const Case& c : cases) EXPECT_EQ(GetFolderPath(c.csidl), c.want) << c.csidl;

  // A string entry replaces the path and a false entry makes the folder unresolved, as the two
  // checks below show.
  root.DescribeMachine({{"known_folders", {{"26", "D:\\Roaming"}, {"38", false}}}});
  EXPECT_EQ(GetFolderPath(kCsidlAppData), WString(u"D:\\Roaming"));
  EXPECT_FALSE(GetFolderPath(kCsidlProgramFiles).has_value());
}

TEST(KnownFolders, TheCreateFlagMakesTheFolder) {
  testing_support::TempMachineRoot root;
  const auto programs = root.DriveC() / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  std::filesystem::remove_all(programs);  // a fresh root has it, as Windows does
  ASSERT_TRUE(GetFolderPath(kCsidlCommonPrograms).has_value());
  // Resolving without the flag only computes the path and leaves the removed folder absent.
  EXPECT_FALSE(std::filesystem::exists(programs));  // asked without the flag: not touched
  EXPECT_EQ(GetFolderPath(kCsidlCommonPrograms | kCsidlFlagCreate),
            WString(u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"));
  EXPECT_TRUE(std::filesystem::is_directory(programs));

  // A folder on a drive the machine lacks cannot be made.
  root.DescribeMachine({{"known_folders", {{"26", "Q:\\Roaming"}}}});
  EXPECT_FALSE(GetFolderPath(kCsidlAppData | kCsidlFlagCreate).has_value());
}
