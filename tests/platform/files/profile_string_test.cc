/*
 * Tests the ini profile calls on machine paths: GetPrivateProfileString with its wide and integer
 * forms, and WritePrivateProfileString. Reads take a size that caps the result at size minus one
 * characters, counted in UTF-16 units for the wide form, and return the default when the file,
 * section or key is missing. Writes are checked byte for byte against the whole file and then read
 * back with the wide call.
 */
#include "platform/files/profile_string.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::TempMachineRoot;

TEST(ProfileString, LookupRules) {
  TempMachineRoot root;
  // The lines mix CRLF ends, stray spaces around section names, keys and values, quoting, a key
  // before any section, a line without '=' and a last line without an end.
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
  // Size 6 leaves room for 5 characters, so first value is cut to first; size 0 gives an empty
  // string.
  EXPECT_EQ(GetPrivateProfileString("Profile", "name", "", 6, path), "first") << "cut to the buffer";
  EXPECT_EQ(GetPrivateProfileString("Profile", "name", "", 0, path), "");
  EXPECT_EQ(GetPrivateProfileString("Profile", "name", "dflt", 64, u"C:\\missing.ini"), "dflt");
  // The leading digits are read, so 42abc gives 42 and abc gives 0; only a missing key or file
  // gives the default 7.
  EXPECT_EQ(GetPrivateProfileInt("Profile", "number", 7, path), 42u);
  EXPECT_EQ(GetPrivateProfileInt("Profile", "word", 7, path), 0u);
  EXPECT_EQ(GetPrivateProfileInt("Profile", "absent", 7, path), 7u);
  EXPECT_EQ(GetPrivateProfileInt("Profile", "absent", 7, u"C:\\missing.ini"), 7u);
}

TEST(ProfileString, WideReadCutsInUtf16Units) {
  TempMachineRoot root;
  // U+1F600 takes two UTF-16 units (four UTF-8 bytes); U+503C one unit (three bytes).
  std::string long_value;
  for (int i = 0; i < 300; ++i) long_value += "\xE5\x80\xBC";
  std::ofstream(root.DriveC() / "w.ini", std::ios::binary)
      << "[Seq_Time]\r\n Timestamp = \"ab\xF0\x9F\x98\x80" "cd\" \r\nwide=" << long_value << "\r\n";
  const WString path = u"C:\\w.ini";
  EXPECT_EQ(GetPrivateProfileStringW(u"seq_time", u"TIMESTAMP", u"", 64, path), u"ab\U0001F600cd");
  // Size 4 allows 3 units: a, b and the first half of the surrogate pair.
  EXPECT_EQ(GetPrivateProfileStringW(u"seq_time", u"timestamp", u"", 4, path), WString(u"ab\U0001F600").substr(0, 3))
      << "three units: the pair is cut in half";
  // 300 characters of three UTF-8 bytes each are cut at size 259 to 258 UTF-16 units, which shows
  // the limit counts units rather than bytes.
  WString wide = GetPrivateProfileStringW(u"seq_time", u"wide", u"", 259, path);
  EXPECT_EQ(wide.size(), 258u);
  EXPECT_EQ(wide, WString(258, u'\u503C'));
  EXPECT_EQ(GetPrivateProfileStringW(u"seq_time", u"absent", u"dflt", 64, path), u"dflt");
  // The default is cut by the same rule: size 3 keeps two units of dflt.
  EXPECT_EQ(GetPrivateProfileStringW(u"seq_time", u"absent", u"dflt", 3, path), u"df");
  EXPECT_EQ(GetPrivateProfileStringW(u"other", u"timestamp", u"", 64, u"C:\\missing.ini"), u"");
}

TEST(ProfileString, WriteKeepsEveryOtherLine) {
  TempMachineRoot root;
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    const char* after;
  };
  // Replacement writes the key and value as given without the old spaces, while comments, other
  // sections, the section header's spelling and the file's line ending stay as they were.
  const Case cases[] = {
      {"new file", nullptr, u"App.exe", u"logid", u"1", "[App.exe]\r\nlogid=1\r\n"},
      {"replaced in place, names without regard to case",
       "; kept\r\n[app.EXE]\r\n  LogId = 7 \r\nother=1\r\n[next]\r\nlogid=x\r\n", u"App.exe", u"logid", u"8",
       "; kept\r\n[app.EXE]\r\nlogid=8\r\nother=1\r\n[next]\r\nlogid=x\r\n"},
      {"new key after the section's last line", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", u"A", u"z", u"3",
       "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
      {"new key in a last section without a line end", "[a]\r\nx=1", u"a", u"y", u"2", "[a]\r\nx=1\r\ny=2\r\n"},
      {"new section after a last line without a line end", "[a]\r\nx=1", u"b", u"y", u"2",
       "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
      {"line feeds alone stay", "[a]\nx=1\ny=2\n", u"a", u"x", u"5", "[a]\nx=5\ny=2\n"},
      {"the first of two equal sections", "[a]\r\n[b]\r\n[a]\r\nk=1\r\n", u"a", u"j", u"2",
       "[a]\r\nj=2\r\n[b]\r\n[a]\r\nk=1\r\n"},
      {"UTF-8 text", "", u"\u503C", u"k", u"\u00E9t\u00E9", "[\xE5\x80\xBC]\r\nk=\xC3\xA9t\xC3\xA9\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own file or none; a before of an empty string makes an empty file,
    // unlike nullptr.
    std::filesystem::remove(root.DriveC() / "p.ini");
    if (c.before) std::ofstream(root.DriveC() / "p.ini", std::ios::binary) << c.before;
    ASSERT_EQ(WritePrivateProfileString(c.section, c.key, c.value, u"C:\\p.ini"), 0u);
    std::ifstream in(root.DriveC() / "p.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.after);
    // Reading the value back with the wide call ties the written form to the reader's rules.
    EXPECT_EQ(GetPrivateProfileStringW(c.section, c.key, u"", 64, u"C:\\p.ini"), c.value) << "read back";
  }
}

TEST(ProfileString, WriteFindsItsOwnSectionAgainAndFailsWithoutAFolder) {
  TempMachineRoot root;
  // An executable's name may hold a bracket: the section must be found again, not added twice.
  ASSERT_EQ(WritePrivateProfileString(u"setup[1].exe", u"logid", u"1", u"C:\\b.ini"), 0u);
  // The second write must find [setup[1].exe] despite the bracket inside, replacing logid instead
  // of adding a second section.
  ASSERT_EQ(WritePrivateProfileString(u"setup[1].exe", u"logid", u"2", u"C:\\b.ini"), 0u);
  std::ifstream in(root.DriveC() / "b.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[setup[1].exe]\r\nlogid=2\r\n");

  // With the parent folders absent the write returns 3 and no folder is created along the way.
  EXPECT_EQ(WritePrivateProfileString(u"s", u"k", u"v", u"C:\\no\\such\\c.ini"), 3u);
  EXPECT_FALSE(std::filesystem::exists(root.DriveC() / "no"));
}
