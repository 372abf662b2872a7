// Names that another account chose, as one of our lines shows them.
#include "platform/core/one_line_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tests/support/escaped_bytes.h"

namespace one_line_text_test {
namespace {

using platform::OneLineText;
using testing_support::EachByteEscaped;

std::string Utf8Of(char32_t code) {
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xc0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    bytes += static_cast<char>(0xe0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    bytes += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    bytes += static_cast<char>(0xf0 | (code >> 18));
    bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    bytes += static_cast<char>(0x80 | (code & 0x3f));
  }
  return bytes;
}

// Every character of each range, between two letters: it shows as itself, or as its UTF-8 bytes
// each written \xNN, and the letters beside it as themselves.
TEST(OneLineText, EachCharacterShowsAsItselfOrAsItsBytes) {
  struct Range {
    char32_t first;
    char32_t last;
    bool as_bytes;
    const char* what;
  } ranges[] = {
      {0x00, 0x1f, true, "C0 controls"},
      {0x20, 0x5b, false, "printable ASCII before the backslash"},
      {0x5c, 0x5c, true, "backslash, which would start an escape"},
      {0x5d, 0x7e, false, "printable ASCII after the backslash"},
      {0x7f, 0x9f, true, "DEL and C1 controls"},
      {0xa0, 0xac, false, "no-break space to the not sign, before the soft hyphen"},
      {0xad, 0xad, true, "soft hyphen"},
      {0xae, 0xae, false, "registered sign, after the soft hyphen"},
      {0xe9, 0xe9, false, "e with acute"},
      {0x034e, 0x034e, false, "combining mark before the grapheme joiner"},
      {0x034f, 0x034f, true, "combining grapheme joiner"},
      {0x0350, 0x0350, false, "combining mark after the grapheme joiner"},
      {0x0605, 0x0605, true, "Arabic number mark above, a format character"},
      {0x061b, 0x061b, false, "Arabic semicolon"},
      {0x061c, 0x061c, true, "Arabic letter mark"},
      {0x115e, 0x115e, false, "Hangul letter before the fillers"},
      {0x115f, 0x1160, true, "Hangul choseong and jungseong fillers"},
      {0x1161, 0x1161, false, "Hangul letter after the fillers"},
      {0x180a, 0x180a, false, "Mongolian nirugu"},
      {0x180b, 0x180f, true, "Mongolian variation selectors and vowel separator"},
      {0x1810, 0x1810, false, "Mongolian digit zero"},
      {0x200a, 0x200a, false, "hair space, a space"},
      {0x200b, 0x200f, true, "zero width space to right-to-left mark"},
      {0x2010, 0x2027, false, "hyphen to hyphenation point"},
      {0x2028, 0x202e, true, "line and paragraph separators, embeddings and overrides"},
      {0x202f, 0x202f, false, "narrow no-break space"},
      {0x205f, 0x205f, false, "medium mathematical space"},
      {0x2060, 0x2069, true, "word joiner to pop directional isolate"},
      {0x206a, 0x206f, true, "deprecated format characters"},
      {0x2070, 0x2070, false, "superscript zero"},
      {0x3163, 0x3163, false, "Hangul letter before the filler"},
      {0x3164, 0x3164, true, "Hangul filler"},
      {0x3165, 0x3165, false, "Hangul letter after the filler"},
      {0x4e2d, 0x4e2d, false, "a CJK character"},
      {0xfdfc, 0xfdfc, false, "rial sign"},
      {0xfe00, 0xfe0f, true, "variation selectors"},
      {0xfe10, 0xfe10, false, "presentation form comma"},
      {0xfeff, 0xfeff, true, "byte order mark"},
      {0xff9f, 0xff9f, false, "halfwidth katakana sound mark"},
      {0xffa0, 0xffa0, true, "halfwidth Hangul filler"},
      {0xffa1, 0xffa1, false, "halfwidth Hangul letter"},
      {0xfff9, 0xfffb, true, "interlinear annotation characters"},
      {0xfffc, 0xfffd, false, "object replacement and replacement characters"},
      {0x1bca0, 0x1bca0, true, "shorthand format letter overlap, a format character"},
      {0x1d172, 0x1d172, false, "musical symbol before the beam and tie controls"},
      {0x1d173, 0x1d17a, true, "musical symbol beam, tie, slur and phrase controls"},
      {0x1d17b, 0x1d17b, false, "musical symbol after those controls"},
      {0x1f600, 0x1f600, false, "an emoji"},
      {0x20000, 0x20000, false, "a CJK character of four bytes"},
      {0xdffff, 0xdffff, false, "the code point before the tags"},
      {0xe0000, 0xe0fff, true, "tags and variation selectors supplement"},
      {0xe1000, 0xe1000, false, "the code point after the tags"},
      {0x10ffff, 0x10ffff, false, "the last code point"},
  };
  for (const Range& range : ranges) {
    size_t wrong = 0;
    std::string first_wrong;
    for (char32_t code = range.first; code <= range.last; ++code) {
      const std::string bytes = Utf8Of(code);
      const std::string shown = OneLineText("a" + bytes + "b");
      if (shown == "a" + (range.as_bytes ? EachByteEscaped(bytes) : bytes) + "b") continue;
      if (wrong++ > 0) continue;
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
      first_wrong = name + (" shown as " + EachByteEscaped(shown));
    }
    EXPECT_EQ(wrong, 0u) << range.what << ", the first " << first_wrong;
  }
}

// A byte that is not part of a whole UTF-8 character is written \xNN, and the text after it is read
// afresh from the next byte.
TEST(OneLineText, BytesOfNoWholeCharacterShowAsBytes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"\x80.pem", "\\x80.pem"},                              // a continuation byte alone
      {"\xe2\x82.pem", "\\xe2\\x82.pem"},                     // a character cut short
      {"\xe2\x82\xe2\x82\xac", "\\xe2\\x82\xe2\x82\xac"},     // cut short, then a whole euro sign
      {"\xc0\xaf", "\\xc0\\xaf"},                             // "/" written long
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},                    // the same, longer
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                    // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},           // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"},  // a lead byte of no length
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLineText(c.text), c.shown) << EachByteEscaped(c.text);
}

// A name that spells out an escape shows otherwise than the character that escape stands for.
TEST(OneLineText, ANameThatSpellsAnEscapeCannotPassForTheCharacter) {
  const std::string spelled = OneLineText("lit\\xe2\\x80\\xae");
  EXPECT_EQ(spelled, "lit\\x5cxe2\\x5cx80\\x5cxae");
  EXPECT_NE(spelled, OneLineText("lit\u202e"));
}

// The lookup is a binary search, which is right only over sorted ranges that do not overlap; none
// touches the next either, so the table holds each stretch of the data as one range.
TEST(OneLineText, TheHiddenRangesAreSortedAndMerged) {
  const auto ranges = platform::HiddenCodePoints();
  ASSERT_FALSE(ranges.empty());
  for (size_t i = 0; i < ranges.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(ranges[i].first, ranges[i].last);
    EXPECT_LE(ranges[i].last, 0x10ffffu);
    if (i > 0) {
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1);
    }
  }
}

}  // namespace
}  // namespace one_line_text_test
