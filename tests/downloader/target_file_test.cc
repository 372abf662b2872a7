/*
 * Checks that TargetFile opens an existing file only once, writes at given offsets, rejects bad
 * writes by returning 0, and that rename moves the file onto the target path and closes it.
 */
#include "downloader/target_file.h"

#include <filesystem>

#include "downloader/file_util.h"
#include "tests/downloader/download_fixture.h"

namespace {
namespace fs = std::filesystem;
using download_testing::ReadFile;
using TargetFileTest = download_testing::DownloadTest;

TEST_F(TargetFileTest, OpensOnceWritesAtOffsetsAndMovesOntoTheTarget) {
  ASSERT_TRUE(shuttle::create_fixed_size_file(TempPath(), 10));
  shuttle::TargetFile file(TempPath());
  // A write before open writes nothing and returns 0.
  EXPECT_EQ(file.write(0, "x", 1), 0);  // not open yet
  ASSERT_TRUE(file.open());
  EXPECT_FALSE(file.open());  // already open: refused, and still open
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(file.length(), 10);
  EXPECT_EQ(file.write(6, "tail", 4), 4);
  EXPECT_EQ(file.write(0, "head", 4), 4);
  // A negative offset, a null buffer and a zero length are each refused with 0 bytes written.
  EXPECT_EQ(file.write(-1, "x", 1), 0);
  EXPECT_EQ(file.write(0, nullptr, 1), 0);
  EXPECT_EQ(file.write(0, "x", 0), 0);
  // Bytes 4 and 5 were never written, so they keep the zeros the fixed-size file was created with.
  EXPECT_EQ(ReadFile(TempPath()), std::string("head\0\0tail", 10));

  ASSERT_TRUE(file.rename(options_.target_file_path));
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(file.path(), TempPath());  // the object keeps its old path
  EXPECT_FALSE(fs::exists(TempPath()));
  EXPECT_EQ(ReadFile(options_.target_file_path), std::string("head\0\0tail", 10));
}

TEST_F(TargetFileTest, AFileThatIsNotThereDoesNotOpen) {
  shuttle::TargetFile file(TempPath());
  uint32_t error = 0;
  EXPECT_FALSE(file.open(&error));
  EXPECT_NE(error, 0u);
  // A file that did not open reports a length of -1.
  EXPECT_EQ(file.length(), -1);
  EXPECT_FALSE(shuttle::TargetFile("").open());
}

}  // namespace
