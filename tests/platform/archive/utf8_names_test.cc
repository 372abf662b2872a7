// Names made valid for an archive: what the standard counts as UTF-8 stays as it is, and every byte
// that is no part of a character becomes U+FFFD.
#include "platform/archive/utf8_names.h"

#include <gtest/gtest.h>

namespace {

// The mark is both the expected replacement and, in the last case, an input: a well-formed U+FFFD
// in the text is kept, so output marks are not all from replaced bytes.
constexpr char kMark[] = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Names, OnlyBytesThatAreNoPartOfACharacterAreReplaced) {
  struct Case {
    const char* name;
    std::string text;
    // Each byte that cannot begin or continue a character becomes one mark of its own, so a
    // character cut short after two bytes gives two marks, not one.
    std::string valid;
  } cases[] = {
      {"ASCII", "setup.log", "setup.log"},
      {"two, three and four bytes", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80.log",
       "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80.log"},
      {"the highest character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a stray byte", "bad-\xFF.log", std::string("bad-") + kMark + ".log"},
      {"a lone continuation byte", "\x80x", std::string(kMark) + "x"},
      {"a character cut short, then ASCII", "\xE6\x97.log", std::string(kMark) + kMark + ".log"},
      {"a character cut short at the end", "x\xF0\x9F\x98", std::string("x") + kMark + kMark + kMark},
      {"an overlong form", "\xC0\xAF", std::string(kMark) + kMark},
      {"an overlong three-byte form", "\xE0\x80\xAF", std::string(kMark) + kMark + kMark},
      {"a surrogate", "\xED\xA0\x80", std::string(kMark) + kMark + kMark},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::string(kMark) + kMark + kMark + kMark},
      {"a lead byte no character has", "\xF5\x80\x80\x80", std::string(kMark) + kMark + kMark + kMark},
      {"the replacement character itself", kMark, kMark},
  };
  // For every case three things must hold: the repair gives the expected text, IsUtf8 accepts the
  // input exactly when the repair changes nothing, and the repaired text always passes IsUtf8.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ValidUtf8Name(c.text), c.valid) << c.name;
    EXPECT_EQ(platform::IsUtf8(c.text), c.text == c.valid) << c.name;
    EXPECT_TRUE(platform::IsUtf8(platform::ValidUtf8Name(c.text))) << c.name;
  }
}

}  // namespace
