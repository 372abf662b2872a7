/*
 * Tests hex encoding, UTF-8 and UTF-16 conversion, the ANSI code page taken from the simulated
 * machine, and how the executable's path and file name follow an environment variable.
 */
#include "base/text_conv.h"

#include <gtest/gtest.h>

#include "tests/support/temp_machine_root.h"

namespace base {

TEST(TextConv, HexAndRoundTrips) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x10};
  EXPECT_EQ(HexEncode(bytes, 3), "00AB10");
  EXPECT_EQ(HexEncode(bytes, 0), "");
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(WideToUtf8(u""), "");
  const std::string chinese = "\xE5\xAE\x89\xE8\xA3\x85\xE7\xA8\x8B\xE5\xBA\x8F";
  EXPECT_EQ(WideToUtf8(Utf8ToWide(chinese)), chinese);
}

TEST(TextConv, AnsiUsesTheMachinesCodePage) {
  testing_support::TempMachineRoot root;
  // A character with no mapping in the code page comes back as a single question mark.
  EXPECT_EQ(WideToAnsi(u"\u5B89x\u00E9\u0E01"), "\xB0\xB2x\xA8\xA6?");  // é exists in GBK, Thai does not
}

TEST(TextConv, ExecutableNameFollowsItsWindowsPath) {
  testing_support::TempMachineRoot root;
  ::setenv("TESSARO_EXE_PATH", "C:\\Downloads\\setup.exe", 1);
  EXPECT_EQ(GetExePath(), u"C:\\Downloads\\setup.exe");
  EXPECT_EQ(GetExeFileName(), u"setup.exe");
  ::unsetenv("TESSARO_EXE_PATH");
}

}  // namespace base
