#include "platform/files/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void MakeReadOnly(const fs::path& path) { fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove); }

class HostFiles : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return root_.dir() / name; }
  testing_support::TempMachineRoot root_;
};

TEST_F(HostFiles, PositionedWritesAndReadsLandWhereTheyAreAimed) {
  const fs::path path = Path("data.bin");
  auto file = platform::HostFile::Open(path, platform::HostFileMode::kCreateReadWrite);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->WriteAt(4, "tail", 4), 4);
  EXPECT_EQ(file->WriteAt(0, "head", 4), 4);
  EXPECT_EQ(file->Length(), 8);
  char bytes[16] = {};
  EXPECT_EQ(file->ReadAt(2, bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "adtail");
  EXPECT_EQ(file->ReadAt(8, bytes, sizeof bytes), 0);
  file.reset();
  EXPECT_EQ(ReadAll(path), "headtail");

  // Opening for writing never empties an existing file; only the create mode does.
  file = platform::HostFile::Open(path, platform::HostFileMode::kReadWrite);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Length(), 8);
  file = platform::HostFile::Open(path, platform::HostFileMode::kCreateReadWrite);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Length(), 0);
}

TEST_F(HostFiles, OpeningFailsWithTheWindowsError) {
  fs::create_directories(Path("folder"));
  WriteAll(Path("locked.bin"), "x");
  MakeReadOnly(Path("locked.bin"));
  struct Case {
    std::string name;
    platform::HostFileMode mode;
    uint32_t error;
  } cases[] = {
      {"missing.bin", platform::HostFileMode::kRead, platform::kErrorFileNotFound},
      {"missing.bin", platform::HostFileMode::kReadWrite, platform::kErrorFileNotFound},
      {"folder", platform::HostFileMode::kRead, platform::kErrorAccessDenied},
      {"locked.bin", platform::HostFileMode::kReadWrite, platform::kErrorAccessDenied},
      {"locked.bin", platform::HostFileMode::kCreateReadWrite, platform::kErrorAccessDenied},
      {"locked.bin", platform::HostFileMode::kRead, platform::kErrorSuccess},
  };
  for (const Case& c : cases) {
    uint32_t error = 99;
    auto file = platform::HostFile::Open(Path(c.name), c.mode, &error);
    EXPECT_EQ(file != nullptr, c.error == platform::kErrorSuccess) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(HostFiles, AFixedLengthFileGetsItsFoldersAndKeepsItsBytesBelowTheLength) {
  const fs::path path = Path("a/b/c/file.bin");
  uint32_t error = 99;
  ASSERT_TRUE(platform::CreateFixedLengthFile(path, 1000, &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(fs::file_size(path), 1000u);
  EXPECT_EQ(ReadAll(path), std::string(1000, '\0'));

  WriteAll(path, "0123456789");
  ASSERT_TRUE(platform::CreateFixedLengthFile(path, 20));
  EXPECT_EQ(ReadAll(path), std::string("0123456789") + std::string(10, '\0'));
  ASSERT_TRUE(platform::CreateFixedLengthFile(path, 4));
  EXPECT_EQ(ReadAll(path), "0123");
  ASSERT_TRUE(platform::CreateFixedLengthFile(path, 0));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(HostFiles, AFixedLengthFileReservesItsBlocksAndGivesThemBackWhenTheDiskFills) {
  constexpr int64_t kLength = 64 << 20;
  auto blocks = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return static_cast<int64_t>(st.st_blocks) * 512;
  };
  // Reserved, as NTFS reserves a file's length (a file system that cannot stays sparse).
  const fs::path reserved = Path("reserved.bin");
  ASSERT_TRUE(platform::CreateFixedLengthFile(reserved, kLength));
  const bool reserves = blocks(reserved) >= kLength;

  root_.DescribeMachine({{"faults", {{"SetEndOfFile", true}}}});
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no file yet
  };
  const Case cases[] = {{"a new file", std::nullopt}, {"a file with bytes", std::string(1000, 'k')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = Path("full.bin");
    fs::remove(path);
    if (c.before) WriteAll(path, *c.before);
    uint32_t error = 0;
    EXPECT_FALSE(platform::CreateFixedLengthFile(path, kLength, &error));
    EXPECT_EQ(error, platform::kErrorDiskFull);
    ASSERT_EQ(fs::file_size(path), c.before.value_or("").size()) << "the file keeps the length it had";
    EXPECT_EQ(ReadAll(path), c.before.value_or(""));
    if (reserves) {
      EXPECT_LT(blocks(path), 64 * 1024) << "the blocks taken before the disk filled are given back";
    }
  }
}

TEST_F(HostFiles, AFixedLengthFileFailsWhereAFileStandsForItsFolder) {
  WriteAll(Path("blocker"), "not a folder");
  uint32_t error = 0;
  EXPECT_FALSE(platform::CreateFixedLengthFile(Path("blocker/sub/file.bin"), 10, &error));
  EXPECT_EQ(error, platform::kErrorPathNotFound);
  EXPECT_FALSE(platform::CreateFixedLengthFile(Path("blocker/file.bin"), 10, &error));
  EXPECT_EQ(error, platform::kErrorPathNotFound);
  EXPECT_EQ(ReadAll(Path("blocker")), "not a folder");
}

TEST_F(HostFiles, AMoveReplacesAFileButNotAFolderOrAReadOnlyFile) {
  WriteAll(Path("from.bin"), "new");
  WriteAll(Path("to.bin"), "old content");
  uint32_t error = 99;
  ASSERT_TRUE(platform::MoveFileReplacing(Path("from.bin"), Path("to.bin"), &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(ReadAll(Path("to.bin")), "new");
  EXPECT_FALSE(fs::exists(Path("from.bin")));

  WriteAll(Path("from.bin"), "newer");
  MakeReadOnly(Path("to.bin"));
  EXPECT_FALSE(platform::MoveFileReplacing(Path("from.bin"), Path("to.bin"), &error));
  EXPECT_EQ(error, platform::kErrorAccessDenied);
  EXPECT_EQ(ReadAll(Path("to.bin")), "new");

  fs::create_directories(Path("folder/inside"));
  EXPECT_FALSE(platform::MoveFileReplacing(Path("from.bin"), Path("folder"), &error));
  EXPECT_EQ(error, platform::kErrorAccessDenied);
  EXPECT_EQ(ReadAll(Path("from.bin")), "newer");

  EXPECT_FALSE(platform::MoveFileReplacing(Path("gone.bin"), Path("to2.bin"), &error));
  EXPECT_EQ(error, platform::kErrorFileNotFound);
}

TEST_F(HostFiles, ALinkWhereAFileIsWrittenIsRefusedAndItsTargetUntouched) {
  WriteAll(Path("precious.txt"), "keep me");
  fs::create_symlink(Path("precious.txt"), Path("planted.bin"));
  uint32_t error = 0;
  EXPECT_FALSE(platform::HostFile::Open(Path("planted.bin"), platform::HostFileMode::kReadWrite, &error));
  EXPECT_EQ(error, platform::kErrorAccessDenied);
  EXPECT_FALSE(platform::HostFile::Open(Path("planted.bin"), platform::HostFileMode::kCreateReadWrite, &error));
  EXPECT_EQ(error, platform::kErrorAccessDenied);
  EXPECT_FALSE(platform::CreateFixedLengthFile(Path("planted.bin"), 3, &error));
  EXPECT_EQ(error, platform::kErrorAccessDenied);
  EXPECT_EQ(ReadAll(Path("precious.txt")), "keep me");
  // Reading through a link is harmless and allowed.
  EXPECT_TRUE(platform::HostFile::Open(Path("planted.bin"), platform::HostFileMode::kRead));
}

TEST_F(HostFiles, ReadAndWriteAccessAndDeletion) {
  WriteAll(Path("plain.bin"), "x");
  WriteAll(Path("locked.bin"), "x");
  MakeReadOnly(Path("locked.bin"));
  fs::create_directories(Path("folder"));
  EXPECT_TRUE(platform::CanReadAndWrite(Path("plain.bin")));
  EXPECT_FALSE(platform::CanReadAndWrite(Path("locked.bin")));  // also for root
  EXPECT_FALSE(platform::CanReadAndWrite(Path("folder")));
  EXPECT_FALSE(platform::CanReadAndWrite(Path("missing.bin")));

  EXPECT_EQ(platform::DeleteHostFile(Path("plain.bin")), 0u);
  EXPECT_FALSE(fs::exists(Path("plain.bin")));
  EXPECT_EQ(platform::DeleteHostFile(Path("plain.bin")), platform::kErrorFileNotFound);
  EXPECT_EQ(platform::DeleteHostFile(Path("folder")), platform::kErrorAccessDenied);
  EXPECT_TRUE(fs::is_directory(Path("folder")));
}

}  // namespace
