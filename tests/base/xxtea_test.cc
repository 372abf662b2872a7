/*
 * Tests the XXTEA block cipher and the byte and Base64 frames built on it: known vectors, key
 * derivation from text, frame sizes, round trips, and rejection of empty, short or damaged input.
 * A frame is the plain bytes padded to whole 32-bit words plus one trailing length word,
 * enciphered together; the Base64 wrappers encode that frame and, when decrypting, read the text
 * only up to its first zero byte.
 */
#include "base/xxtea.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/xxtea_block.h"

#include "tests/support/pseudo_random_bytes.h"

namespace base {

namespace {

std::string Bytes(size_t size, uint32_t seed) { return testing_support::PseudoRandomBytes(size, seed); }

// "Hello World! 你好，中国🇨🇳！" under the key "1234567890", as published with a widely used
// implementation of this frame.
const std::string kPublishedPlain =
    "Hello World! \xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\xAD\xE5\x9B\xBD\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3"
    "\xEF\xBC\x81";
const std::string kPublishedCipher = "D4t0rVXUDl3bnWdERhqJmFIanfn/6zAxAY9jD6n9MSMQNoD8TOS4rHHcGuE=";

// Lays out each word least significant byte first, the order the frame decoder reads, so
// 0x01020304 becomes the bytes 04 03 02 01.
std::string FrameText(std::vector<uint32_t> words) {
  std::string bytes;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
  }
  return bytes;
}

}  // namespace

// Published vectors of the block cipher over 2, 3 and 4 words.
TEST(XxteaBlock, PublishedVectors) {
  const xxtea::Key zero = {0, 0, 0, 0};
  const xxtea::Key key = {0x00112233, 0x44556677, 0x8899AABB, 0xCCDDEEFF};
  struct Case {
    xxtea::Key key;
    std::vector<uint32_t> plain;
    std::vector<uint32_t> cipher;
  };
  const Case cases[] = {
      {zero, {0x00000000, 0x00000000}, {0x053704AB, 0x575D8C80}},
      {zero, {0x01020304, 0x05060708}, {0xE6911910, 0x0C35DCDA}},
      {key, {0x01020304, 0x05060708}, {0x961D49FC, 0x61FF12D6}},
      {key, {0x01234567, 0x89ABCDEF}, {0x34354989, 0xDD7D1A7A}},
      {zero, {0x00000000, 0x00000000, 0x00000000}, {0x5E3CD3F0, 0xE109E3CE, 0x79D7C945}},
      {zero, {0x00010203, 0x04050607, 0x08090A0B}, {0x5A545AAC, 0x684EB2CB, 0x3E1B8AA0}},
      {key, {0x00010203, 0x04050607, 0x08090A0B}, {0x2E77CCEC, 0x674F5149, 0xA0E56496}},
      {key, {0x01234567, 0x89ABCDEF, 0x01234567}, {0xEBC5DD46, 0xBE0FEE71, 0xC6BF7193}},
      {zero, {0x00000000, 0x00000000, 0x00000000, 0x00000000}, {0xE6C8D5FF, 0x070FB6E4, 0x98A534F7, 0xAC03E399}},
      {zero, {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}, {0xAF5CFB0E, 0xAE73552B, 0x1D968A9F, 0x5CB94509}},
      {key, {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}, {0x3EA0E16C, 0x9969535A, 0xE4796D50, 0xF217EEEA}},
      {key, {0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF}, {0x2B4AB1A4, 0x0E487B6D, 0x9A3AACC7, 0xE4132216}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<uint32_t> words = cases[i].plain;
    // Encipher and Decipher work in place on the word vector, so the same vector is checked in
    // both directions.
    xxtea::Encipher(words, cases[i].key);
    EXPECT_EQ(words, cases[i].cipher) << i;
    xxtea::Decipher(words, cases[i].key);
    EXPECT_EQ(words, cases[i].plain) << i;
  }
}

// MakeKey packs up to sixteen bytes little-endian into four words, stops at the first zero byte
// and leaves the rest zero; for example "01234" followed by a zero byte gives 0x33323130, then
// 0x34.
TEST(XxteaBlock, KeyIsTheFirstSixteenBytesUpToAZeroByte) {
  struct Case {
    std::string text;
    xxtea::Key key;
  };
  const Case cases[] = {
      {"", {0, 0, 0, 0}},
      {"\x01", {1, 0, 0, 0}},
      {"0123456789abcdef", {0x33323130, 0x37363534, 0x62613938, 0x66656463}},
      {"0123456789abcdefXYZ", {0x33323130, 0x37363534, 0x62613938, 0x66656463}},
      {std::string("01234\0" "6789", 10), {0x33323130, 0x34, 0, 0}},
      {std::string("\0abc", 4), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(xxtea::MakeKey(c.text), c.key) << c.text;
}

TEST(Xxtea, PublishedCipherTextBothWays) {
  EXPECT_EQ(XxteaEncryptBase64("1234567890", kPublishedPlain), kPublishedCipher);
  EXPECT_EQ(XxteaDecryptBase64("1234567890", kPublishedCipher), kPublishedPlain);
  // The text is read up to its first zero byte.
  EXPECT_EQ(XxteaDecryptBase64("1234567890", kPublishedCipher + std::string("\0AAAA", 5)), kPublishedPlain);
}

// A frame is never under two words, as XXTEA needs: 1 to 4 plain bytes take one data word plus the
// length word, 8 bytes, which Base64 writes as 12 characters with one '=' pad.
TEST(Xxtea, CipherTextIsTheFrameInBase64) {
  struct Case {
    size_t plain;
    size_t cipher;
    size_t padding;
  };
  const Case cases[] = {
      {1, 12, 1},  // two words: 8 bytes
      {4, 12, 1},
      {5, 16, 0},  // three words: 12 bytes
      {8, 16, 0},
      {9, 24, 2},  // four words: 16 bytes
      {40, 60, 1},
  };
  for (const Case& c : cases) {
    std::string cipher = XxteaEncryptBase64("key", std::string(c.plain, 'x'));
    EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
    // find_last_not_of gives the index of the last character that is not a pad, so the difference
    // is the pad count plus one.
    EXPECT_EQ(cipher.size() - cipher.find_last_not_of('='), c.padding + 1) << cipher;
    // Raw frame size is the plain length rounded up to a multiple of four plus the four-byte
    // length word, e.g. 9 bytes become 12 + 4 = 16.
    EXPECT_EQ(XxteaEncrypt(std::string(c.plain, 'x').data(), c.plain, "key").size(), (c.plain + 3) / 4 * 4 + 4);
  }
}

TEST(Xxtea, RoundTripsEveryLengthAndKey) {
  const std::string keys[] = {"", "k", "machine-guid-0123456789", std::string(16, '\xFF')};
  for (const std::string& key : keys) {
    for (size_t n = 1; n <= 40; ++n) {
      std::string plain = Bytes(n, static_cast<uint32_t>(n));  // zero bytes included
      std::string cipher = XxteaEncryptBase64(key, plain);
      ASSERT_FALSE(cipher.empty());
      EXPECT_EQ(XxteaDecryptBase64(key, cipher), plain) << n;
      // The raw functions take an explicit size, so they are checked apart from the Base64 path,
      // which stops at a zero byte.
      std::vector<uint8_t> frame = XxteaEncrypt(plain.data(), plain.size(), key);
      std::vector<uint8_t> back = XxteaDecrypt(frame.data(), frame.size(), key);
      EXPECT_EQ(std::string(back.begin(), back.end()), plain) << n;
    }
  }
  const std::string json = "{\"name\":\"\xE5\xAE\x89\xE8\xA3\x85\xE7\xA8\x8B\xE5\xBA\x8F\"}";
  EXPECT_EQ(XxteaDecryptBase64("id", XxteaEncryptBase64("id", json)), json);
}

// Only the bytes MakeKey uses count: bytes after the sixteenth or after a zero byte change
// nothing, so each pair gives the same cipher text.
TEST(Xxtea, KeysThatAgreeInTheirUsedBytesAreOneKey) {
  const std::string plain = "same text";
  struct Case {
    std::string a;
    std::string b;
  };
  const Case same[] = {
      {"0123456789abcdef", "0123456789abcdefMORE"},
      {std::string("abc\0def", 7), "abc"},
      {"", std::string(16, '\0')},
      {"", std::string("\0xyz", 4)},
  };
  for (const Case& c : same) {
    std::string cipher = XxteaEncryptBase64(c.a, plain);
    EXPECT_EQ(cipher, XxteaEncryptBase64(c.b, plain)) << c.b;
    EXPECT_EQ(XxteaDecryptBase64(c.b, cipher), plain) << c.b;
  }
  EXPECT_NE(XxteaEncryptBase64("0123456789abcdeX", plain), XxteaEncryptBase64("0123456789abcdef", plain));
  // A wrong key gives an empty result for this text rather than garbage bytes.
  EXPECT_EQ(XxteaDecryptBase64("wrong", kPublishedCipher), "");
}

// Decryption needs at least two whole words: text whose length is not a multiple of four, or that
// decodes to fewer than eight bytes, gives empty.
TEST(Xxtea, NothingToCipherOrDecipherGivesEmpty) {
  EXPECT_EQ(XxteaEncryptBase64("key", ""), "");
  EXPECT_TRUE(XxteaEncrypt(nullptr, 0, "key").empty());
  const std::string texts[] = {
      "",
      "abc",                       // not a multiple of four
      "abcde",
      "AAAA",                      // 3 bytes: one word
      "AA==",                      // 1 byte
      "AAAAAA==",                  // 4 bytes: still one word, no room for a length
      std::string("AAAA\0AAA", 8), // cut at the zero byte: 4 characters, one word
  };
  for (const std::string& text : texts) EXPECT_EQ(XxteaDecryptBase64("key", text), "") << text;
  EXPECT_TRUE(XxteaDecrypt(nullptr, 0, "key").empty());
}

// A frame is only trusted when its length word ends inside the last data word.
TEST(Xxtea, LengthWordOutsideTheLastDataWordGivesEmpty) {
  const std::string key = "key";
  for (uint32_t m : {2u, 3u, 5u}) {
    struct Case {
      uint32_t length;
      bool valid;
    };
    // Of m words, m-1 hold data, 4m-4 bytes; the length must reach into the last data word, so for
    // m = 3 only 5 to 8 is accepted.
    const Case cases[] = {
        {0, false},
        {4 * m - 8, false},
        {4 * m - 7, true},
        {4 * m - 4, true},
        {4 * m - 3, false},  // would take bytes of the length word itself
        {4 * m, false},
        {4 * m + 1, false},  // past the frame
        {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
      std::vector<uint32_t> words(m, 0x41414141);
      // The length goes into the last word before enciphering, where the frame stores it.
      words.back() = c.length;
      xxtea::Encipher(words, xxtea::MakeKey(key));
      std::string frame = FrameText(words);
      std::vector<uint8_t> plain = XxteaDecrypt(frame.data(), frame.size(), key);
      // The same frame is also tried through Base64, so both decrypt paths must apply the same
      // length check.
      std::string text = Base64Encode(frame.data(), frame.size());
      std::string via_text = XxteaDecryptBase64(key, text);
      if (c.valid) {
        EXPECT_EQ(std::string(plain.begin(), plain.end()), std::string(c.length, 'A')) << m << " " << c.length;
        EXPECT_EQ(via_text, std::string(c.length, 'A'));
      } else {
        EXPECT_TRUE(plain.empty()) << m << " " << c.length;
        EXPECT_EQ(via_text, "");
      }
    }
  }
}

// Damaged texts decipher to garbage; whatever comes back must come from inside the frame.
namespace {
// The most any text can decrypt to: the decoded words minus the length word, e.g. 33 bytes round
// up to 9 words and give 32; under two words nothing.
size_t FrameRoom(const std::string& text) {
  size_t words = (Base64Decode(text).size() + 3) / 4;
  return words < 2 ? 0 : 4 * words - 4;
}
}  // namespace

TEST(Xxtea, DamagedCipherTextStaysInsideTheFrame) {
  // The replacements include characters outside the Base64 alphabet and high bytes.
  const std::string replacements = "A/+=!\x80\xFFz9";
  for (size_t i = 0; i < kPublishedCipher.size(); ++i) {
    for (char r : replacements) {
      std::string damaged = kPublishedCipher;
      damaged[i] = r;
      EXPECT_LE(XxteaDecryptBase64("1234567890", damaged).size(), FrameRoom(damaged)) << damaged;
    }
  }
  for (size_t n = 4; n <= 96; n += 4) {
    for (uint32_t seed = 0; seed < 50; ++seed) {
      std::string garbage = Bytes(n, seed * 977 + static_cast<uint32_t>(n));
      // Zero bytes are replaced because the Base64 path would stop at them and shorten the text.
      for (char& c : garbage) c = c == '\0' ? 'A' : c;  // keep the whole text
      EXPECT_LE(XxteaDecryptBase64("1234567890", garbage).size(), FrameRoom(garbage)) << n;
    }
  }
}

}  // namespace base
