#include "report_sdk/report/utils/utf8_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/report_sdk/hex.h"

using report_sdk::report_sdk_testing::Hex;

namespace report_sdk {

TEST(Utf8Check, ByLeadByte) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"41 7F", true},
      {"C0 80", true},  // two-byte overlongs pass
      {"C3 A9", true},
      {"E0 A0 80", true},
      {"E0 80 80", false},  // E0 narrows its second byte to A0-BF
      {"ED 9F BF", true},
      {"ED A0 80", false},  // a surrogate
      {"EF BF BF", true},
      {"F0 90 80 80", true},
      {"F0 8F BF BF", false},
      {"F4 8F BF BF", true},
      {"F4 90 80 80", false},  // beyond U+10FFFF
      {"F5 80 80 80", false},
      {"FF", false},
      {"80", false},  // a continuation byte alone
      {"C3", false},  // cut off by the end
      {"E1 80", false},
      {"C3 41", false},
      {"E1 80 41", false},
      {"F1 80 80 41", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::IsValidUtf8(Hex(c.bytes)), c.valid) << c.bytes;
  }
}

TEST(Utf8Text, CountsCodePointsAndKeepsItsTextOnABadOne) {
  utils::Utf8Text text;
  text = "caf\xC3\xA9s";  // five letters, one of two bytes
  EXPECT_EQ(text.bytes().size(), 6u);
  EXPECT_EQ(text.code_points(), 5u);
  text = Hex("F0 9F 98 80 E5 80 BC 41");
  EXPECT_EQ(text.code_points(), 3u);

  try {
    text = Hex("41 ED A0 80");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid UTF-8 string\n");
  }
  EXPECT_EQ(text.bytes(), Hex("F0 9F 98 80 E5 80 BC 41"));
  EXPECT_EQ(text.code_points(), 3u);
}

}  // namespace report_sdk
