#include "base/file_helpers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;

TEST(FileHelpers, PathExistsForAnyKindOfEntry) {
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "dir");
  std::ofstream(root.DriveC() / "dir" / "file.txt") << "x";
  fs::create_symlink(root.DriveC() / "nowhere", root.DriveC() / "dangling");
  struct Case {
    const char16_t* path;
    bool exists;
  } cases[] = {
      {u"C:\\dir", true},
      {u"C:\\DIR\\FILE.TXT", true},
      {u"C:\\dangling", true},  // the link itself is there
      {u"C:\\dir\\missing", false},
      {u"C:\\missing\\file.txt", false},
      {u"Q:\\dir", false},
      {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathExists(c.path), c.exists) << platform::Utf16ToUtf8(c.path);
}

TEST(FileHelpers, CreateDirectoriesWantsAFolderAtThePath) {
  testing_support::TempMachineRoot root;
  EXPECT_TRUE(CreateDirectories(u"C:\\a\\b\\c"));
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "a" / "b" / "c"));
  EXPECT_TRUE(CreateDirectories(u"C:\\a\\b\\c"));  // already there

  std::ofstream(root.DriveC() / "a" / "taken") << "x";
  EXPECT_FALSE(CreateDirectories(u"C:\\a\\taken"));  // a file is not a folder
  EXPECT_TRUE(fs::is_regular_file(root.DriveC() / "a" / "taken"));
  EXPECT_FALSE(CreateDirectories(u"C:\\a\\taken\\below"));
  EXPECT_FALSE(CreateDirectories(u"Q:\\x"));
}
