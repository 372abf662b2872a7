/*
 * Exercises host-path file handling: HostFile opened in read, read-write or create mode with
 * positioned reads and writes, fixed-length file creation with its folders and disk-full rollback,
 * replacing moves, and access and deletion checks. Failures come back as Windows error codes,
 * either from error() on a Result or as a plain number, and error() on a successful Result gives
 * kErrorSuccess. Each test gets a fresh TempMachineRoot, and Path builds names directly under its
 * directory rather than under a drive. Several checks plant symbolic links to show that writing
 * and moving do not go through them.
 */
#include "platform/files/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;

namespace {

std::string ReadHostBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteHostBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Removes only the owner write bit, which the writing calls below must already treat as refusal.
void MakeReadOnly(const fs::path& path) { fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove); }

class HostFiles : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return root_.dir() / name; }
  testing_support::TempMachineRoot root_;
};

TEST_F(HostFiles, PositionedWritesAndReadsLandWhereTheyAreAimed) {
  const fs::path path = Path("data.bin");
  auto opened = platform::HostFile::Open(path, platform::HostFileMode::kCreateReadWrite);
  ASSERT_TRUE(opened.ok()) << opened.status();
  std::unique_ptr<platform::HostFile> file = std::move(*opened);
  // Writing at offset 4 of an empty file extends it; the gap 0..3 is then filled by WriteAllAt,
  // giving 8 bytes in all.
  EXPECT_EQ(file->WriteAt(4, "tail", 4), 4);
  EXPECT_TRUE(file->WriteAllAt(0, "head", 4).ok());
  EXPECT_EQ(file->Length(), 8);
  char bytes[16] = {};
  // From offset 2 of the 8 bytes only 6 remain, so the 16-byte buffer is filled in part and the
  // count says how much; at offset 8 the count is 0.
  EXPECT_EQ(file->ReadAt(2, bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "adtail");
  EXPECT_EQ(file->ReadAt(8, bytes, sizeof bytes), 0);
  file.reset();
  EXPECT_EQ(ReadHostBytes(path), "headtail");

  // Opening for writing never empties an existing file; only the create mode does.
  opened = platform::HostFile::Open(path, platform::HostFileMode::kReadWrite);
  ASSERT_TRUE(opened.ok()) << opened.status();
  EXPECT_EQ((*opened)->Length(), 8);
  opened = platform::HostFile::Open(path, platform::HostFileMode::kCreateReadWrite);
  ASSERT_TRUE(opened.ok()) << opened.status();
  EXPECT_EQ((*opened)->Length(), 0);
}

// A write the system refuses is a failure for the caller that needs every byte, never a success.
TEST_F(HostFiles, AWriteThatDoesNotLandFailsWithTheReason) {
  WriteHostBytes(Path("data.bin"), "data");
  auto file = platform::HostFile::Open(Path("data.bin"), platform::HostFileMode::kRead);
  ASSERT_TRUE(file.ok()) << file.status();
  // WriteAt reports bytes written, so a refused write shows as 0 rather than an error; WriteAllAt
  // turns that into a failed Result.
  EXPECT_EQ((*file)->WriteAt(0, "more", 4), 0);
  const platform::Result<> written = (*file)->WriteAllAt(0, "more", 4);
  EXPECT_FALSE(written.ok());
  EXPECT_NE(written.error(), platform::kErrorSuccess);
  EXPECT_EQ(ReadHostBytes(Path("data.bin")), "data");
}

TEST_F(HostFiles, OpeningFailsWithTheWindowsError) {
  fs::create_directories(Path("folder"));
  WriteHostBytes(Path("locked.bin"), "x");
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
    auto file = platform::HostFile::Open(Path(c.name), c.mode);
    EXPECT_EQ(file.ok(), c.error == platform::kErrorSuccess) << c.name;
    EXPECT_EQ(file.error(), c.error) << c.name;
  }
}

TEST_F(HostFiles, AFixedLengthFileGetsItsFoldersAndKeepsItsBytesBelowTheLength) {
  const fs::path path = Path("a/b/c/file.bin");
  const platform::Result<> made = platform::CreateFixedLengthFile(path, 1000);
  ASSERT_TRUE(made.ok()) << made;
  EXPECT_EQ(made.error(), 0u);
  EXPECT_EQ(fs::file_size(path), 1000u);
  // A new file of 1000 bytes reads back as 1000 zero bytes, and its three missing parent folders
  // were made.
  EXPECT_EQ(ReadHostBytes(path), std::string(1000, '\0'));

  WriteHostBytes(path, "0123456789");
  // Growing the existing 10 bytes to 20 keeps them and pads with 10 zeros; the next calls shrink
  // to 4 and then to 0.
  ASSERT_TRUE(platform::CreateFixedLengthFile(path, 20).ok());
  EXPECT_EQ(ReadHostBytes(path), std::string("0123456789") + std::string(10, '\0'));
  ASSERT_TRUE(platform::CreateFixedLengthFile(path, 4).ok());
  EXPECT_EQ(ReadHostBytes(path), "0123");
  ASSERT_TRUE(platform::CreateFixedLengthFile(path, 0).ok());
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(HostFiles, AFixedLengthFileReservesItsBlocksAndGivesThemBackWhenTheDiskFills) {
  // 64 << 20 is 67108864 bytes, large enough that allocated blocks are easy to tell from a sparse
  // file.
  constexpr int64_t kLength = 64 << 20;
  auto blocks = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // st_blocks counts 512-byte units, so this is the space actually allocated, not the file's
    // length.
    return static_cast<int64_t>(st.st_blocks) * 512;
  };
  // Reserved, as NTFS reserves a file's length (a file system that cannot stays sparse).
  const fs::path reserved = Path("reserved.bin");
  ASSERT_TRUE(platform::CreateFixedLengthFile(reserved, kLength).ok());
  // When the host cannot reserve space this stays false and the block check in each case below is
  // skipped.
  const bool reserves = blocks(reserved) >= kLength;

  // From here on the machine description makes the SetEndOfFile step fail, so
  // CreateFixedLengthFile in each case is expected to report disk full.
  root_.DescribeMachine({{"faults", {{"SetEndOfFile", true}}}});
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no file yet
  };
  const Case cases[] = {{"a new file", std::nullopt}, {"a file with bytes", std::string(1000, 'k')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = Path("full.bin");
    // Starts each case without the file, so the filled case does not see what the first case left.
    fs::remove(path);
    if (c.before) WriteHostBytes(path, *c.before);
    const platform::Result<> made = platform::CreateFixedLengthFile(path, kLength);
    EXPECT_FALSE(made.ok());
    EXPECT_EQ(made.error(), platform::kErrorDiskFull);
    // For the new file this expects an empty file to be left, since fs::file_size throws when the
    // path does not exist.
    ASSERT_EQ(fs::file_size(path), c.before.value_or("").size()) << "the file keeps the length it had";
    EXPECT_EQ(ReadHostBytes(path), c.before.value_or(""));
    if (reserves) {
      // 64 * 1024 is 65536 bytes, far below the 64 MiB asked for, so the reservation made before
      // the failure must have been released.
      EXPECT_LT(blocks(path), 64 * 1024) << "the blocks taken before the disk filled are given back";
    }
  }
}

TEST_F(HostFiles, AFixedLengthFileFailsWhereAFileStandsForItsFolder) {
  WriteHostBytes(Path("blocker"), "not a folder");
  // A file standing for a middle folder and one standing for the direct parent both give path not
  // found, and the blocking file is not turned into a folder.
  for (const char* path : {"blocker/sub/file.bin", "blocker/file.bin"}) {
    const platform::Result<> made = platform::CreateFixedLengthFile(Path(path), 10);
    EXPECT_FALSE(made.ok()) << path;
    EXPECT_EQ(made.error(), platform::kErrorPathNotFound) << path;
  }
  EXPECT_EQ(ReadHostBytes(Path("blocker")), "not a folder");
}

TEST_F(HostFiles, AMoveReplacesAFileOrALinkButNotAFolderOrAReadOnlyFile) {
  using Mover = platform::Result<> (*)(const fs::path&, const fs::path&);
  const struct {
    const char* name;
    Mover move;
  } movers[] = {{"synced", platform::MoveFileReplacing}, {"unsynced", platform::RenameReplacing}};
  for (const auto& mover : movers) {
    SCOPED_TRACE(mover.name);
    const fs::path folder = Path(mover.name);
    fs::create_directories(folder);
    WriteHostBytes(folder / "from.bin", "new");
    WriteHostBytes(folder / "to.bin", "old content");
    platform::Result<> moved = mover.move(folder / "from.bin", folder / "to.bin");
    ASSERT_TRUE(moved.ok()) << moved;
    EXPECT_EQ(moved.error(), 0u);
    EXPECT_EQ(ReadHostBytes(folder / "to.bin"), "new");
    EXPECT_FALSE(fs::exists(folder / "from.bin"));

    WriteHostBytes(folder / "from.bin", "newer");
    // The target now refuses writing: the move must fail with access denied and leave the target's
    // bytes, and the source stays for the next step.
    MakeReadOnly(folder / "to.bin");
    moved = mover.move(folder / "from.bin", folder / "to.bin");
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), platform::kErrorAccessDenied);
    EXPECT_EQ(ReadHostBytes(folder / "to.bin"), "new");

    // The target folder is given an entry so it is not empty; moving a file onto it must fail.
    fs::create_directories(folder / "folder/inside");
    moved = mover.move(folder / "from.bin", folder / "folder");
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), platform::kErrorAccessDenied);
    EXPECT_EQ(ReadHostBytes(folder / "from.bin"), "newer");

    // A link at the target is replaced; what it pointed at keeps its bytes.
    WriteHostBytes(folder / "precious.txt", "keep me");
    fs::create_symlink(folder / "precious.txt", folder / "planted.bin");
    ASSERT_TRUE(mover.move(folder / "from.bin", folder / "planted.bin").ok());
    EXPECT_FALSE(fs::is_symlink(folder / "planted.bin"));
    EXPECT_EQ(ReadHostBytes(folder / "planted.bin"), "newer");
    EXPECT_EQ(ReadHostBytes(folder / "precious.txt"), "keep me");

    moved = mover.move(folder / "gone.bin", folder / "to2.bin");
    EXPECT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), platform::kErrorFileNotFound);
  }
}

TEST_F(HostFiles, ALinkWhereAFileIsWrittenIsRefusedAndItsTargetUntouched) {
  WriteHostBytes(Path("precious.txt"), "keep me");
  fs::create_symlink(Path("precious.txt"), Path("planted.bin"));
  // Both write modes refuse a link with access denied, whether or not the mode would create the
  // file, so the linked file is neither emptied nor written.
  EXPECT_EQ(platform::HostFile::Open(Path("planted.bin"), platform::HostFileMode::kReadWrite).error(),
            platform::kErrorAccessDenied);
  EXPECT_EQ(platform::HostFile::Open(Path("planted.bin"), platform::HostFileMode::kCreateReadWrite).error(),
            platform::kErrorAccessDenied);
  // CreateFixedLengthFile refuses the link the same way instead of resizing what it points at.
  EXPECT_EQ(platform::CreateFixedLengthFile(Path("planted.bin"), 3).error(), platform::kErrorAccessDenied);
  EXPECT_EQ(ReadHostBytes(Path("precious.txt")), "keep me");
  // Reading through a link is harmless and allowed.
  EXPECT_TRUE(platform::HostFile::Open(Path("planted.bin"), platform::HostFileMode::kRead).ok());
}

TEST_F(HostFiles, ReadAndWriteAccessAndDeletion) {
  WriteHostBytes(Path("plain.bin"), "x");
  WriteHostBytes(Path("locked.bin"), "x");
  MakeReadOnly(Path("locked.bin"));
  fs::create_directories(Path("folder"));
  EXPECT_TRUE(platform::CanReadAndWrite(Path("plain.bin")));
  EXPECT_FALSE(platform::CanReadAndWrite(Path("locked.bin")));  // also for root
  EXPECT_FALSE(platform::CanReadAndWrite(Path("folder")));
  EXPECT_FALSE(platform::CanReadAndWrite(Path("missing.bin")));

  EXPECT_EQ(platform::DeleteHostFile(Path("plain.bin")), 0u);
  EXPECT_FALSE(fs::exists(Path("plain.bin")));
  EXPECT_EQ(platform::DeleteHostFile(Path("plain.bin")), platform::kErrorFileNotFound);
  // Deleting a folder is refused with access denied and the folder stays in place.
  EXPECT_EQ(platform::DeleteHostFile(Path("folder")), platform::kErrorAccessDenied);
  EXPECT_TRUE(fs::is_directory(Path("folder")));
}

}  // namespace
