#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xFF\xFE\x3E\x3F", 5), "AP/+Pj8="},  // the last two letters and zero bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes.data(), c.bytes.size()), c.text);
    std::vector<uint8_t> decoded = Base64Decode(c.text);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes) << c.text;
  }
}

TEST(Base64, DecodingIsLenientButBounded) {
  struct Case {
    std::string text;
    size_t bytes;
  };
  const Case cases[] = {
      {"Zm9", 0},         // not a multiple of four
      {"Zm9vY", 0},
      {"Zg=A", 1},        // a third "=" drops the group's second and third bytes
      {"Zm8=Zm8=", 4},    // padding mid-text ends only its own group
      {"!!!!", 3},        // outside the alphabet: decoded, not rejected
      {"\xFF\x80\x7F\x01", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.text).size(), c.bytes) << c.text;
  std::vector<uint8_t> odd = Base64Decode("!!!!");
  EXPECT_EQ(odd, (std::vector<uint8_t>{0, 0, 0}));  // as if each were "A"
}

}  // namespace base
