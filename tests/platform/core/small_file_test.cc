/*
 * Checks ReadSmallFile, which returns a file's whole contents, or nullopt for the refused cases
 * below, including one byte over kSmallFileLimit. Files cover NUL and high bytes, empty files, a
 * /proc file, and sizes around a 16384-byte read.
 */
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
  // One byte past the limit is refused; exactly the limit is read whole.
  fs::resize_file(root.dir() / "empty.txt", kSmallFileLimit + 1);
  EXPECT_FALSE(ReadSmallFile(root.dir() / "empty.txt").has_value());
  fs::resize_file(root.dir() / "empty.txt", kSmallFileLimit);
  EXPECT_EQ(ReadSmallFile(root.dir() / "empty.txt")->size(), kSmallFileLimit);
}

// Around the size of one read, and well past it, every byte comes back once and in order.
TEST(ReadSmallFile, FilesAroundAndBeyondOneReadComeBackWhole) {
  testing_support::TempMachineRoot root;
  for (size_t size : {size_t{16383}, size_t{16384}, size_t{16385}, size_t{32768}, size_t{100001}}) {
    std::string bytes(size, '\0');
    // The i/251 term shifts the 26-letter cycle every 251 bytes, so a chunk read twice, skipped or
    // out of order changes the string: byte 0 is 'a', byte 1 is 'h', byte 251 is 'q'.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    const fs::path file = root.dir() / ("file" + std::to_string(size));
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(ReadSmallFile(file), bytes) << size;
  }
}
