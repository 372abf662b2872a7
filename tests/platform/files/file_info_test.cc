#include "platform/files/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(FileAttributes, KindsOfEntries) {
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "Games");
  std::ofstream(root.DriveC() / "Games" / "a.txt") << "hello";
  std::ofstream(root.DriveC() / "Games" / "ro.txt") << "x";
  fs::permissions(root.DriveC() / "Games" / "ro.txt", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_symlink(root.DriveC() / "Games", root.DriveC() / "link");

  struct Case {
    const char16_t* path;
    uint32_t attributes;
    uint64_t size;
  } cases[] = {
      {u"C:\\Games\\a.txt", kFileAttributeArchive, 5},
      {u"c:/GAMES/A.TXT", kFileAttributeArchive, 5},  // the case of a name does not matter
      {u"C:\\Games\\ro.txt", kFileAttributeArchive | kFileAttributeReadonly, 1},
      {u"C:\\Games", kFileAttributeDirectory, 0},
      {u"C:\\link", kFileAttributeReparsePoint | kFileAttributeDirectory, 0},  // the link, not its target
  };
  for (const Case& c : cases) {
    uint32_t error = 99;
    auto data = GetFileAttributesEx(c.path, &error);
    ASSERT_TRUE(data.has_value()) << Utf16ToUtf8(c.path);
    EXPECT_EQ(error, 0u);
    // Root runs ignore permissions but still see the mode bits.
    EXPECT_EQ(data->attributes, c.attributes) << Utf16ToUtf8(c.path);
    EXPECT_EQ(data->size, c.size) << Utf16ToUtf8(c.path);
  }

  struct stat st {};
  ASSERT_EQ(::stat((root.DriveC() / "Games" / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(GetFileAttributesEx(u"C:\\Games\\a.txt")->last_write_time,
            FileTimeFromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)));
}

TEST(FileAttributes, MissingEntriesTellFileFromPath) {
  testing_support::TempMachineRoot root;
  struct Case {
    const char16_t* path;
    uint32_t error;
  } cases[] = {
      {u"C:\\missing.txt", kErrorFileNotFound},
      {u"C:\\no\\such\\file.txt", kErrorPathNotFound},
      {u"Q:\\x.txt", kErrorPathNotFound},  // a drive the machine lacks
  };
  for (const Case& c : cases) {
    uint32_t error = 0;
    EXPECT_FALSE(GetFileAttributesEx(c.path, &error).has_value());
    EXPECT_EQ(error, c.error) << Utf16ToUtf8(c.path);
  }
}

TEST(FileAttributes, CreationTimeOverride) {
  testing_support::TempMachineRoot root;
  std::ofstream(root.DriveC() / "a.exe") << "x";
  std::ofstream(root.DriveC() / "b.exe") << "x";
  uint64_t before = GetFileAttributesEx(u"C:\\a.exe")->creation_time;
  EXPECT_GT(before, FileTimeFromUnix(1600000000, 0));  // a real time from the file system

  root.DescribeMachine({{"file_creation_times", {{"c:/A.EXE", 132000000000000000ull}, {"C:\\b.exe", "2024-05-01T08:00:00Z"}}}});
  EXPECT_EQ(GetFileAttributesEx(u"C:\\a.exe")->creation_time, 132000000000000000ull);
  EXPECT_EQ(GetFileAttributesEx(u"C:\\b.exe")->creation_time, FileTimeFromUnix(1714550400, 0));
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
}

TEST(CreateDirectoryTree, CreatesParentsAndTellsWhetherItMadeTheFolder) {
  testing_support::TempMachineRoot root;
  uint32_t error = 99;
  EXPECT_TRUE(CreateDirectoryTree(u"C:\\a\\b\\c", &error));
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "a" / "b" / "c"));
  EXPECT_FALSE(CreateDirectoryTree(u"C:\\A\\B\\C", &error));  // already there, in another case
  EXPECT_EQ(error, 0u);

  std::ofstream(root.DriveC() / "file") << "x";
  EXPECT_FALSE(CreateDirectoryTree(u"C:\\file", &error));
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(CreateDirectoryTree(u"Q:\\x", &error));
  EXPECT_EQ(error, kErrorPathNotFound);
}
