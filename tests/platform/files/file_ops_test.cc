/*
 * Checks the machine-path file calls against a temporary machine root: reading a whole file,
 * deleting a file and creating one folder level, each returning 0 or a Windows error code. The
 * fixture lays down C:\dir\sub and a three-byte C:\dir\file.txt before every test, so each test
 * starts from the same tree and may change it freely.
 */
#include "platform/files/file_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;

namespace {

class FileOps : public ::testing::Test {
 protected:
  FileOps() {
    fs::create_directories(root_.DriveC() / "dir" / "sub");
    // The length 3 keeps the embedded NUL; a plain literal would stop at it, and the read test
    // could not show that every byte comes back.
    std::ofstream(root_.DriveC() / "dir" / "file.txt", std::ios::binary) << std::string("a\0b", 3);
  }
  testing_support::TempMachineRoot root_;
};

TEST_F(FileOps, ReadGivesTheWholeContentOrTheWindowsError) {
  struct Case {
    const char16_t* path;
    uint32_t error;
  } cases[] = {
      {u"C:\\dir\\file.txt", 0},
      {u"c:\\DIR\\FILE.TXT", 0},
      {u"C:\\dir\\missing.txt", platform::kErrorFileNotFound},
      {u"C:\\nodir\\file.txt", platform::kErrorPathNotFound},
      {u"C:\\DIR\\FILE.TXT\\below", platform::kErrorPathNotFound},  // a file in the way
      {u"C:\\dir\\sub", platform::kErrorAccessDenied},
      {u"Q:\\file.txt", platform::kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    // Seeded so a failed read can be seen to leave the output untouched rather than cleared.
    std::string bytes = "unchanged";
    EXPECT_EQ(platform::ReadWholeFile(c.path, &bytes), c.error) << platform::Utf16ToUtf8(c.path);
    EXPECT_EQ(bytes, c.error == 0 ? std::string("a\0b", 3) : "unchanged") << platform::Utf16ToUtf8(c.path);
  }
}

TEST_F(FileOps, DeleteRemovesFilesOnly) {
  EXPECT_EQ(platform::DeleteFile(u"C:\\dir\\sub"), platform::kErrorAccessDenied);
  EXPECT_TRUE(fs::is_directory(root_.DriveC() / "dir" / "sub"));
  EXPECT_EQ(platform::DeleteFile(u"C:\\dir\\file.txt"), 0u);
  EXPECT_FALSE(fs::exists(root_.DriveC() / "dir" / "file.txt"));
  EXPECT_EQ(platform::DeleteFile(u"C:\\dir\\file.txt"), platform::kErrorFileNotFound);
  EXPECT_EQ(platform::DeleteFile(u"C:\\nodir\\file.txt"), platform::kErrorPathNotFound);
}

TEST_F(FileOps, CreateDirectoryMakesOneLevel) {
  EXPECT_EQ(platform::CreateDirectory(u"C:\\dir\\new"), 0u);
  EXPECT_TRUE(fs::is_directory(root_.DriveC() / "dir" / "new"));
  EXPECT_EQ(platform::CreateDirectory(u"C:\\dir\\new"), platform::kErrorAlreadyExists);
  EXPECT_EQ(platform::CreateDirectory(u"C:\\dir\\file.txt"), platform::kErrorAlreadyExists);
  // Only one level is made: with C:\a absent the call fails, and it must not create C:\a on the
  // way.
  EXPECT_EQ(platform::CreateDirectory(u"C:\\a\\b"), platform::kErrorPathNotFound);
  EXPECT_FALSE(fs::exists(root_.DriveC() / "a"));
  EXPECT_EQ(platform::CreateDirectory(u"Q:\\x"), platform::kErrorPathNotFound);
}

}  // namespace
