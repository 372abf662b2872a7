/*
 * Table-driven tests for the helpers in base/strings.h: splitting, reading unsigned numbers,
 * comparing version texts, replacing in narrow and wide strings, URL encoding and GUID creation.
 * Wide strings are char16_t WStrings, printed in failure messages after Utf16ToUtf8. The GUID
 * tests use a TempMachineRoot, whose DescribeMachine can make system GUID creation fail.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <set>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

namespace base {

using platform::W;
using platform::WString;
using platform::WStringView;

TEST(SplitString, KeepsEveryPieceBetweenDelimiters) {
  struct Case {
    const char16_t* text;
    const char16_t* delimiter;
    std::vector<WString> parts;
  };
  // Empty pieces are kept: n delimiters give n + 1 parts, so "." gives two empty parts; only empty
  // text gives none. A multi-character delimiter matches whole, so "a::b:c" splits once.
  const Case cases[] = {
      {u"", u".", {}},
      {u"1.2.3", u".", {u"1", u"2", u"3"}},
      {u"1..2", u".", {u"1", u"", u"2"}},
      {u".", u".", {u"", u""}},
      {u".1", u".", {u"", u"1"}},
      {u"1.", u".", {u"1", u""}},
      {u"abc", u".", {u"abc"}},
      {u"a::b:c", u"::", {u"a", u"b:c"}},
      {u"\u7248\u672C.2", u".", {u"\u7248\u672C", u"2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitString(c.text, c.delimiter), c.parts) << platform::Utf16ToUtf8(c.text);
  }
}

TEST(ToUInt64, ReadsLikeTheCLibrary) {
  struct Case {
    const char16_t* text;
    std::optional<uint64_t> value;
  };
  // Rows follow strtoull in base 10: leading whitespace and one sign are skipped, reading stops at
  // the first non-digit, minus negates modulo 2^64 (-1 gives UINT64_MAX, -18446744073709551615
  // gives 1), and no digits or overflow gives nullopt; "0x10" reads only the 0.
  const Case cases[] = {
      {u"", std::nullopt},
      {u"87", 87},
      {u"  87b", 87},
      {u"  42", 42},
      {u"42abc", 42},
      {u"\t\n\v\f\r 7", 7},
      {u"+5", 5},
      {u"-1", UINT64_MAX},
      {u"-0", 0},
      {u"-18446744073709551615", 1},
      {u"18446744073709551615", UINT64_MAX},
      {u"18446744073709551616", std::nullopt},
      {u"99999999999999999999", std::nullopt},
      {u"-18446744073709551616", std::nullopt},
      {u"000000000000000000000000042", 42},
      {u"abc", std::nullopt},
      {u"-", std::nullopt},
      {u"+", std::nullopt},
      {u"+-5", std::nullopt},
      {u"- 5", std::nullopt},
      {u"   ", std::nullopt},
      {u"0x10", 0},
      {u"1 2", 1},
      {u"\u0663", std::nullopt},  // only ASCII digits count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUInt64(c.text), c.value) << platform::Utf16ToUtf8(c.text);
  }
}

TEST(CompareVersion, ComparesTheCommonPartsAsNumbers) {
  struct Case {
    const char16_t* first;
    const char16_t* second;
    int result;
  };
  const Case cases[] = {
      {u"3.0.87.0", u"3.0.9.0", 1},
      {u"3.0.9.0", u"3.0.87.0", -1},
      {u"3.0.100.0", u"3.0.99.0", 1},
      {u"3.0.91.0", u"3.0.91.0", 0},
      {u"1.2", u"1.2.3", 0},
      {u"3.0.91", u"3.0.91.0", 0},
      {u"3.0.91.0", u"3.0.91.0.7", 0},
      {u"", u"1.0", 0},
      {u"", u"", 0},
      {u"1.x", u"1.0", -1},
      {u"1.0", u"1.x", 1},
      {u"1.x", u"1.y", 0},
      {u"1..3", u"1.0.3", -1},
      {u"2.0", u"10.0", -1},
      {u"18446744073709551615", u"1", 1},  // unsigned: the largest part is not -1
      {u"-1", u"5", 1},                    // as the number reader sees it: 2^64 - 1
      // The second text shorter: only the common parts decide, so swapping the texts negates.
      {u"1.2.3", u"1.2", 0},
      {u"3.0.91.0.7", u"3.0.91.0", 0},
      {u"1.0", u"", 0},
      {u"2.0.0", u"1.9", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersion(c.first, c.second), c.result)
        << platform::Utf16ToUtf8(c.first) << " vs " << platform::Utf16ToUtf8(c.second);
  }
}

TEST(ReplaceAll, ReplacesEachOccurrenceOnce) {
  struct Case {
    const char* source;
    const char* pattern;
    const char* replacement;
    const char* result;
  };
  // Replaced text is not scanned again: "aaa" with a to aa gives six a's, not endless growth.
  // Matches don't overlap: "aaaa" with aa to b gives bb. An empty pattern leaves the source as is.
  const Case cases[] = {
      {"no match here", "xyz", "q", "no match here"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"C:\\a\\b", "\\", "\\\\", "C:\\\\a\\\\b"},
      {"abab", "ab", "", ""},
      {"aaaa", "aa", "b", "bb"},
      {"xay", "a", "", "xy"},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},
  };
  // Every case runs through four overloads: narrow views, narrow with C strings, wide views, and a
  // wide string with wide C strings.
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(std::string_view(c.source), std::string_view(c.pattern), std::string_view(c.replacement)),
              c.result)
        << c.source;
    EXPECT_EQ(ReplaceAll(std::string_view(c.source), c.pattern, c.replacement), c.result) << c.source;
    EXPECT_EQ(ReplaceAll(WStringView(W(c.source)), WStringView(W(c.pattern)), WStringView(W(c.replacement))),
              W(c.result))
        << c.source;
    EXPECT_EQ(ReplaceAll(W(c.source), W(c.pattern).c_str(), W(c.replacement).c_str()), W(c.result)) << c.source;
  }
  EXPECT_EQ(ReplaceAll(u"\u5B89\u88C5 \u5B89", u"\u5B89", u"an"), u"an\u88C5 an");
  // A null C-string pattern acts like an empty one, leaving the source unchanged.
  EXPECT_EQ(ReplaceAll("abc", static_cast<const char*>(nullptr), "x"), "abc");
}

TEST(UrlEncode, KeepsUnreservedAndEscapesEveryOtherByte) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // Letters, digits and - . _ ~ pass through; every other byte, a zero byte included, becomes %
  // and two upper-case hex digits, byte by byte rather than per character.
  const Case cases[] = {
      {"", ""},
      {"a b&c", "a%20b%26c"},
      {"-._~", "-._~"},
      {"AZaz09", "AZaz09"},
      {"/", "%2F"},
      {"+=?#%", "%2B%3D%3F%23%25"},
      {"\xC3\xA9", "%C3%A9"},                      // two UTF-8 bytes give six characters
      {"\xE5\xAE\x89", "%E5%AE%89"},               // a Chinese character
      {std::string("a\0b", 3), "a%00b"},           // a zero byte is data too
      {"\x7F\x80\xFF", "%7F%80%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncode(c.text), c.encoded) << c.text;
}

TEST(CreateGuidString, IsUpperCaseGroupsOfHexDigits) {
  testing_support::TempMachineRoot root;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string guid = CreateGuidString();
    ASSERT_EQ(guid.size(), 36u);
    for (size_t k = 0; k < guid.size(); ++k) {
      // 8-4-4-4-12 grouping: hyphens at 8, 13, 18 and 23, upper-case hex digits everywhere else.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(guid[k], '-') << guid;
      } else {
        EXPECT_TRUE((guid[k] >= '0' && guid[k] <= '9') || (guid[k] >= 'A' && guid[k] <= 'F')) << guid;
      }
    }
    EXPECT_EQ(guid[14], '4') << guid;                                  // random GUIDs are version 4
    EXPECT_NE(std::string("89AB").find(guid[19]), std::string::npos) << guid;  // and of the standard variant
    seen.insert(guid);
  }
  // All 200 GUIDs must differ.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(CreateGuidString, AllZerosWhenTheSystemCannotMakeOne) {
  testing_support::TempMachineRoot root;
  // The fault makes system GUID creation fail; CreateGuidString then returns the nil GUID text
  // instead of failing.
  root.DescribeMachine({{"faults", {{"CoCreateGuid", true}}}});
  EXPECT_EQ(CreateGuidString(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace base
