/*
 * Checks winpath helpers on UTF-16 Windows paths. Normalize turns '/' into '\', merges repeated
 * separators, and resolves '.' and '..' without climbing above a drive or share root. It keeps the
 * leading '..' of a relative path and drops a trailing separator except on a bare root. The split
 * and join helpers follow the last separator and the last dot.
 */
#include "platform/core/win_path.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::winpath;

TEST(WinPath, NormalizeTable) {
  struct Case { const char16_t* in; const char16_t* out; };
  const Case cases[] = {
      {u"C:/Program Files//Tessaro/", u"C:\\Program Files\\Tessaro"},
      {u"c:\\a\\.\\b\\..\\c", u"c:\\a\\c"},
      {u"C:\\..\\..\\x", u"C:\\x"},
      {u"C:\\", u"C:\\"},
      {u"a\\..\\..\\b", u"..\\b"},
      {u"\\\\server\\share\\x\\..\\y", u"\\\\server\\share\\y"},
  };
  // Printed as UTF-8 so a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.in), WString(c.out)) << Utf16ToUtf8(c.in);
}

TEST(WinPath, PartsTable) {
  struct Case { const char16_t* in; const char16_t* parent; const char16_t* name; const char16_t* stem; const char16_t* ext; };
  // A trailing separator leaves no name, and a name starting with its only dot has no extension.
  const Case cases[] = {
      {u"C:\\a\\b.txt", u"C:\\a", u"b.txt", u"b", u".txt"},
      {u"C:\\b.tar.gz", u"C:\\", u"b.tar.gz", u"b.tar", u".gz"},
      {u"C:\\", u"C:\\", u"", u"", u""},
      {u"C:\\dir\\", u"C:\\", u"", u"", u""},
      {u"setup.exe", u"", u"setup.exe", u"setup", u".exe"},
      {u"C:\\x\\.hidden", u"C:\\x", u".hidden", u".hidden", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.in));
    EXPECT_EQ(Parent(c.in), WString(c.parent));
    EXPECT_EQ(FileName(c.in), WString(c.name));
    EXPECT_EQ(Stem(c.in), WString(c.stem));
    EXPECT_EQ(Extension(c.in), WString(c.ext));
  }
}

TEST(WinPath, JoinAndRoots) {
  EXPECT_EQ(Join(u"C:\\a", u"b"), u"C:\\a\\b");
  EXPECT_EQ(Join(u"C:\\a\\", u"\\b"), u"C:\\a\\b");
  // An absolute second part replaces the first.
  EXPECT_EQ(Join(u"C:\\a", u"D:\\b"), u"D:\\b");
  EXPECT_EQ(Join(u"", u"b"), u"b");
  EXPECT_EQ(RootName(u"d:/x"), u"D:");
  EXPECT_EQ(DriveLetter(u"e:\\"), u'E');
  EXPECT_EQ(DriveLetter(u"relative"), 0);
  EXPECT_TRUE(IsAbsolute(u"C:\\x"));
  EXPECT_FALSE(IsAbsolute(u"C:x"));
  EXPECT_FALSE(IsAbsolute(u"\\x"));
  EXPECT_TRUE(IsAbsolute(u"\\\\srv\\share"));
}
