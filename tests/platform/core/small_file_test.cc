#include "platform/core/small_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(ReadSmallFile, ReadsWholeFilesAndRefusesWhatIsNone) {
  testing_support::TempMachineRoot root;
  const std::string bytes("a\0b\xff\n", 5);
  std::ofstream(root.dir() / "bytes.bin", std::ios::binary) << bytes;
  EXPECT_EQ(ReadSmallFile(root.dir() / "bytes.bin"), bytes);
  std::ofstream(root.dir() / "empty.txt");
  EXPECT_EQ(ReadSmallFile(root.dir() / "empty.txt"), "");
  // /proc reports no size: read to the end all the same.
  std::optional<std::string> status = ReadSmallFile("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("\nPid:"), std::string::npos);

  EXPECT_FALSE(ReadSmallFile(root.dir() / "missing").has_value());
  EXPECT_FALSE(ReadSmallFile(root.dir() / "drives").has_value());
  fs::resize_file(root.dir() / "empty.txt", kSmallFileLimit + 1);
  EXPECT_FALSE(ReadSmallFile(root.dir() / "empty.txt").has_value());
  fs::resize_file(root.dir() / "empty.txt", kSmallFileLimit);
  EXPECT_EQ(ReadSmallFile(root.dir() / "empty.txt")->size(), kSmallFileLimit);
}
