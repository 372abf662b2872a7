/*
 * Checks conversions between UTF-8, UTF-16 WString and Windows code pages, and ASCII-only case
 * folding. Ill-formed UTF-8 or UTF-16 becomes U+FFFD, one per rejected byte or unit in these
 * cases. A character a code page lacks becomes '?'.
 */
#include "platform/core/wide_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

using namespace platform;

TEST(WideText, Utf8RoundTripsChineseAndAstral) {
  const std::string text = "\xE5\xAE\x89\xE8\xA3\x85 Tessaro \xF0\x9F\x98\x80";
  WString wide = Utf8ToUtf16(text);
  // 2 characters, then 9 for the word with a space on each side, then 2 units for the pair.
  EXPECT_EQ(wide.size(), 2u + 9u + 2u);  // the emoji takes a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(WideText, IllFormedInputBecomesReplacement) {
  struct Case { std::string in; WString out; };
  const Case cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},                // cut sequence
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},  // overlong: lead rejected, then stray continuations
      {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
  EXPECT_EQ(Utf16ToUtf8(WString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(WideText, AnsiCodePageIsGbkByDefault) {
  // The root supplies the machine description; AnsiCodePage gives 936 until it names another.
  testing_support::TempMachineRoot root;
  EXPECT_EQ(AnsiCodePage(), 936u);
  EXPECT_EQ(Utf16ToCodePage(936, u"\u5B89\u88C5"), "\xB0\xB2\xD7\xB0");
  EXPECT_EQ(CodePageToUtf16(936, "\xB0\xB2\xD7\xB0"), u"\u5B89\u88C5");
  EXPECT_EQ(Utf16ToCodePage(936, u"a\u0E01b"), "a?b");  // Thai is not in GBK
  root.DescribeMachine({{"ansi_code_page", 1252}});
  // Read after DescribeMachine, the value follows the new description.
  EXPECT_EQ(AnsiCodePage(), 1252u);
}

TEST(WideText, CaseFolding) {
  EXPECT_TRUE(EqualsNoCase(u"SOFTWARE\\Quillon", u"software\\QUILLON"));
  EXPECT_FALSE(EqualsNoCase(u"abc", u"abd"));
  EXPECT_EQ(ToLowerAscii(u"C:\\Program Files"), u"c:\\program files");
  // Narrow text: only ASCII letters change; bytes of UTF-8 characters stay as they are.
  EXPECT_TRUE(EqualsNoCase(std::string_view("Config4"), std::string_view("CONFIG4")));
  EXPECT_FALSE(EqualsNoCase(std::string_view("abc"), std::string_view("ab")));
  // The two-byte letters differ only in bytes no ASCII fold touches, so they stay unequal.
  EXPECT_FALSE(EqualsNoCase(std::string_view("\xC3\xA9"), std::string_view("\xC3\x89")));
  EXPECT_EQ(ToLowerAscii(std::string_view("X64\xC3\x89")), "x64\xC3\x89");
  EXPECT_EQ(ToUpperAscii(std::string_view("pci\xC3\xA9")), "PCI\xC3\xA9");
}
