#include "platform/files/profile_string.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::TempMachineRoot;

TEST(ProfileString, LookupRules) {
  TempMachineRoot root;
  std::ofstream(root.DriveC() / "a.ini", std::ios::binary)
      << "key=outside\r\n"
         "[Other]\r\nname=other\r\n"
         "  [ profile ]  \r\n"
         "  Name  =  first value  \r\n"
         "name=second\r\n"
         "quoted=\"  spaced  \"\r\n"
         "single='x'\r\n"
         "half=\"open\r\n"
         "empty=\r\n"
         "number=42abc\r\n"
         "word=abc\r\n"
         "noequals\r\n"
         "[Next]\r\nlast=1";
  const WString path = u"C:\\a.ini";
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {"Profile", "name", "first value"},  // names without regard to case, the first key wins
      {"PROFILE", "NAME", "first value"},
      {"Profile", "quoted", "  spaced  "},
      {"Profile", "single", "x"},
      {"Profile", "half", "\"open"},
      {"Profile", "empty", ""},
      {"Profile", "key", "dflt"},  // a key outside the section
      {"Profile", "noequals", "dflt"},
      {"Missing", "name", "dflt"},
      {"Next", "last", "1"},  // no line end at the end of the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "dflt", 64, path), c.expected);
  }
  EXPECT_EQ(GetPrivateProfileString("Profile", "name", "", 6, path), "first") << "cut to the buffer";
  EXPECT_EQ(GetPrivateProfileString("Profile", "name", "", 0, path), "");
  EXPECT_EQ(GetPrivateProfileString("Profile", "name", "dflt", 64, u"C:\\missing.ini"), "dflt");
  EXPECT_EQ(GetPrivateProfileInt("Profile", "number", 7, path), 42u);
  EXPECT_EQ(GetPrivateProfileInt("Profile", "word", 7, path), 0u);
  EXPECT_EQ(GetPrivateProfileInt("Profile", "absent", 7, path), 7u);
  EXPECT_EQ(GetPrivateProfileInt("Profile", "absent", 7, u"C:\\missing.ini"), 7u);
}
