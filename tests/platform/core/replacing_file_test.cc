/*
 * Checks ReplacingFile, which collects written bytes in a temporary entry beside the target and
 * puts them in its place only on Commit. Each test works in a folder under a TempMachineRoot and
 * counts that folder's entries to see whether a temporary entry exists or was cleaned up. Cases
 * cover reading the target mid-write, dropping the writer over a symlink, a folder at the target,
 * a missing parent, and a parent linked out of the root.
 */
#include "platform/core/replacing_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::string ReadReplaced(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t EntriesIn(const fs::path& folder) {
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  return entries;
}

}  // namespace

// A reader of the target sees the old file until the commit, then the whole new one.
TEST(ReplacingFile, TheTargetKeepsItsBytesUntilTheCommit) {
  testing_support::TempMachineRoot root;
  const fs::path folder = root.dir() / "pkg";
  fs::create_directories(folder);
  const fs::path target = folder / "Application.7z";
  std::ofstream(target) << "old";
  Result<std::unique_ptr<ReplacingFile>> file = ReplacingFile::Create(target);
  ASSERT_TRUE(file.ok()) << file.Text();
  ASSERT_TRUE((*file)->Write("first ").ok());
  // The explicit length keeps the leading NUL: 6 bytes of "first " plus these 7 give the 13
  // checked after the commit.
  ASSERT_TRUE((*file)->Write(std::string("\0second", 7)).ok());
  EXPECT_EQ(ReadReplaced(target), "old");
  EXPECT_EQ(EntriesIn(folder), 2u) << "the new bytes wait beside the target";
  ASSERT_TRUE((*file)->Commit().ok());
  EXPECT_EQ(ReadReplaced(target), std::string("first \0second", 13));
  EXPECT_EQ(EntriesIn(folder), 1u);
  // After Commit the handle is spent: a later Write fails and the target stays as committed.
  EXPECT_EQ((*file)->Write("late").error(), kErrorInvalidHandle);
  EXPECT_EQ(ReadReplaced(target), std::string("first \0second", 13));
}

TEST(ReplacingFile, DroppedWithoutACommitLeavesTheTargetAndNoTemporaryFile) {
  testing_support::TempMachineRoot root;
  const fs::path folder = root.dir() / "pkg";
  fs::create_directories(folder);
  const fs::path outside = root.dir() / "outside.txt";
  std::ofstream(outside) << "keep";
  // The target is a link to a file outside the folder; dropping the writer must neither follow nor
  // replace it.
  fs::create_symlink(outside, folder / "Application.7z");
  {
    Result<std::unique_ptr<ReplacingFile>> file = ReplacingFile::Create(folder / "Application.7z");
    ASSERT_TRUE(file.ok()) << file.Text();
    ASSERT_TRUE((*file)->Write("payload").ok());
  }
  EXPECT_TRUE(fs::is_symlink(folder / "Application.7z"));
  EXPECT_EQ(ReadReplaced(outside), "keep");
  EXPECT_EQ(EntriesIn(folder), 1u);
}

TEST(ReplacingFile, Failures) {
  testing_support::TempMachineRoot root;
  EXPECT_EQ(ReplacingFile::Create(root.dir() / "missing" / "x.7z").error(), kErrorPathNotFound);
  // A folder at the target is not replaced; the bytes do not stay behind.
  const fs::path folder = root.dir() / "pkg";
  fs::create_directories(folder / "x.7z");
  // Create accepts a folder at the target; the refusal only comes at Commit.
  Result<std::unique_ptr<ReplacingFile>> file = ReplacingFile::Create(folder / "x.7z");
  ASSERT_TRUE(file.ok()) << file.Text();
  ASSERT_TRUE((*file)->Write("x").ok());
  EXPECT_EQ((*file)->Commit().error(), kErrorAccessDenied);
  EXPECT_TRUE(fs::is_directory(folder / "x.7z"));
  EXPECT_EQ(EntriesIn(folder), 1u);
}

// A folder of the machine that a link leads out of is refused before anything is made there.
TEST(ReplacingFile, AFolderThatLeadsOutOfTheMachineIsRefused) {
  testing_support::TempMachineRoot root;
  const fs::path outside = root.dir().string() + "-outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, root.dir() / "pkg");
  EXPECT_EQ(ReplacingFile::Create(root.dir() / "pkg" / "x.7z").error(), kErrorAccessDenied);
  // Nothing was made in the folder the link leads to.
  EXPECT_EQ(EntriesIn(outside), 0u);
  fs::remove_all(outside);
}
