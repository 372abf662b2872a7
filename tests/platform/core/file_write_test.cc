/*
 * Checks that WriteWholeFile, given a Windows path, and WriteHostFile and WriteMachineJson, given
 * host paths, create or replace a file whole and return a Windows error code, 0 on success.
 * Windows paths go through the drive map of TempMachineRoot, and a name in another case finds the
 * existing file. A symbolic link at the target, or at a name a temporary file could take, is
 * replaced or passed over, never written through. Asked-for permissions are applied, and no
 * temporary file remains after success or failure.
 */
#include "platform/core/file_write.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/core/machine_json.h"
#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string ReadWritten(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(WriteWholeFile, CreatesOrReplacesTheFile) {
  testing_support::TempMachineRoot root;
  // The length 3 keeps the embedded NUL bytes; without it the string would end at the first NUL
  // and be empty.
  EXPECT_EQ(WriteWholeFile(u"C:\\a.bin", std::string("\0\1\2", 3)), 0u);
  EXPECT_EQ(ReadWritten(root.DriveC() / "a.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(WriteWholeFile(u"c:\\A.BIN", "new"), 0u);  // the existing name, in its own case
  EXPECT_EQ(ReadWritten(root.DriveC() / "a.bin"), "new");
  // An empty write still replaces the file, leaving it zero bytes long.
  EXPECT_EQ(WriteWholeFile(u"C:\\a.bin", ""), 0u);
  EXPECT_EQ(fs::file_size(root.DriveC() / "a.bin"), 0u);
  // No temporary file stays behind.
  size_t entries = 0;
  // Counts names that start with "a.bin", so a leftover temporary named after the file would raise
  // the count above one.
  for (const auto& e : fs::directory_iterator(root.DriveC())) entries += e.path().filename().string().rfind("a.bin", 0) == 0;
  EXPECT_EQ(entries, 1u);
}

TEST(WriteWholeFile, ALinkAtThePathIsReplacedNotWrittenThrough) {
  testing_support::TempMachineRoot root;
  const fs::path target = root.dir() / "outside.txt";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, root.DriveC() / "lib.dll");
  EXPECT_EQ(WriteWholeFile(u"C:\\lib.dll", "payload"), 0u);
  EXPECT_EQ(ReadWritten(target), "keep");
  EXPECT_FALSE(fs::is_symlink(root.DriveC() / "lib.dll"));
  EXPECT_EQ(ReadWritten(root.DriveC() / "lib.dll"), "payload");
}

// A folder and a read-only file both give access denied. A missing parent folder and a drive
// letter with no mapping both give path not found. The read-only file must keep its old content.
TEST(WriteWholeFile, Failures) {
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "dir");
  std::ofstream(root.DriveC() / "ro.txt") << "old";
  fs::permissions(root.DriveC() / "ro.txt", fs::perms::owner_write, fs::perm_options::remove);
  struct Case {
    const char16_t* path;
    uint32_t error;
  } cases[] = {
      {u"C:\\dir", kErrorAccessDenied},
      {u"C:\\ro.txt", kErrorAccessDenied},
      {u"C:\\missing\\x.bin", kErrorPathNotFound},
      {u"Q:\\x.bin", kErrorPathNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteWholeFile(c.path, "x"), c.error) << Utf16ToUtf8(c.path);
  EXPECT_EQ(ReadWritten(root.DriveC() / "ro.txt"), "old");
}

// The machine's own files (machine.json, settings.json, the firewall rules, the id profile) are
// written by the same writer: a link planted where a temporary file could go is never followed.
TEST(WriteHostFile, ALinkAtAPredictableTemporaryNameIsNotFollowed) {
  testing_support::TempMachineRoot root;
  const fs::path target = root.dir() / "outside.txt";
  std::ofstream(target) << "keep";
  const fs::path file = root.dir() / "machine.json";
  // Both the pid-suffixed and the plain .tmp name are planted as links to the outside file, and
  // neither may be followed.
  fs::create_symlink(target, file.string() + ".tmp" + std::to_string(::getpid()));
  fs::create_symlink(target, file.string() + ".tmp");
  ASSERT_TRUE(WriteMachineJson({{"user", "alice"}}));
  EXPECT_EQ(ReadWritten(target), "keep");
  EXPECT_EQ(nlohmann::json::parse(ReadWritten(file))["user"], "alice");
}

TEST(WriteHostFile, GivesThePermissionsAskedForAndLeavesNoTemporaryFile) {
  testing_support::TempMachineRoot root;
  const fs::path file = root.dir() / "tool.exe";
  ASSERT_EQ(WriteHostFile(file, "MZ", fs::perms::owner_all | fs::perms::group_read), 0u);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_all | fs::perms::group_read);
  // The second write passes no permissions; only its content is checked.
  ASSERT_EQ(WriteHostFile(file, "MZ2"), 0u);
  EXPECT_EQ(ReadWritten(file), "MZ2");
  EXPECT_EQ(WriteHostFile(root.dir() / "missing" / "x", "x"), kErrorPathNotFound);
  // Writing at root.dir()/objects is expected to fail with access denied.
  EXPECT_EQ(WriteHostFile(root.dir() / "objects", "x"), kErrorAccessDenied);
  size_t entries = 0;
  // Counts any name containing ".tmp" in the root, so the successful writes and the two failed
  // ones must all leave nothing behind.
  for (const auto& e : fs::directory_iterator(root.dir())) entries += e.path().filename().string().find(".tmp") != std::string::npos;
  EXPECT_EQ(entries, 0u);
}
