/*
 * Tests the packet path: GzipCompress, PadToBlocks, then AES-128 in CBC mode with the key also
 * used as the IV, in CompressAndEncrypt, and the reverse in AesCbcDecrypt and
 * DecryptAndDecompress. The tests also set two gzip readers side by side. GzipDecompress returns 0
 * for a cut or empty stream with whatever it inflated, and ignores bytes after the stream.
 * GzipDecompressWhole needs the end and the CRC. Decryption must refuse partial blocks, other keys
 * and keys of the wrong length.
 */
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "report_sdk/report/gzip.h"
#include "report_sdk/report/openssl_handles.h"
#include "report_sdk/report/packet_cipher.h"
#include "tests/support/pseudo_random_bytes.h"

namespace report_sdk {

namespace {

// Sixteen characters, so its bytes serve as the AES-128 key and, as the chaining test shows, as
// the IV too.
constexpr char kCipherKey[] = "0123456789ABCDEF";

// Builds compressible text of exactly size bytes. Each record carries the length so far, so the
// text is not one repeated block, and resize cuts the last record.
std::string Repeated(size_t size) {
  std::string text;
  while (text.size() < size) text += "event_code=installer_stage&seq=" + std::to_string(text.size()) + ";";
  text.resize(size);
  return text;
}

std::string Gzip(const std::string& input) {
  std::string out;
  // GzipCompress signals success with 1, while the decompressors use 0.
  EXPECT_EQ(GzipCompress(input, &out), 1);
  return out;
}

// One block through AES-128 alone, to check the chaining from outside.
std::string AesBlock(const std::string& block, const std::string& key) {
  CipherContextHandle context(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // ECB with padding off encrypts exactly one block with no chaining, so the test can apply the
  // CBC XOR by hand.
  EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, k, nullptr);
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  std::string out(16, '\0');
  int written = 0;
  EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                    reinterpret_cast<const unsigned char*>(block.data()), 16);
  return out;
}

}  // namespace

TEST(PacketCipher, PaddingAlwaysAddsOneToSixteenBytesOfTheirCount) {
  struct Case {
    size_t size;
    size_t padded;
  };
  // Each case pads to the next multiple of 16, always adding at least one byte. For example, 16
  // bytes get a whole block of sixteen 0x10 bytes to reach 32, and 0 bytes become 16 bytes of
  // 0x10.
  const Case cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}, {47, 48}};
  for (const Case& c : cases) {
    std::string bytes = testing_support::PseudoRandomBytes(c.size, 3);
    PadToBlocks(&bytes);
    ASSERT_EQ(bytes.size(), c.padded) << c.size;
    const size_t pad = c.padded - c.size;
    // Each pad byte holds the pad count, as in PKCS#7.
    EXPECT_EQ(bytes.substr(c.size), std::string(pad, static_cast<char>(pad))) << c.size;
  }
}

TEST(PacketCipher, GzipIgnoresWhatFollowsTheStreamAndRefusesWhatIsNotOne) {
  const std::string text = Repeated(50000);
  struct Case {
    const char* what;
    std::string input;
    int result;
    std::string output;
  };
  const std::string whole = Gzip(text);
  const Case cases[] = {
      {"stream", whole, 0, text},
      {"stream and padding", whole + std::string(5, '\x05'), 0, text},
      {"nothing", "", 0, ""},
      {"not gzip", "definitely not a gzip stream", -1, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(GzipDecompress(c.input, &out), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(out, c.output) << c.what;
    }
  }
  std::string partial;
  // Half a stream still returns 0, and the test expects it to give a shorter prefix of the text.
  EXPECT_EQ(GzipDecompress(std::string_view(whole).substr(0, whole.size() / 2), &partial), 0);
  EXPECT_LT(partial.size(), text.size());
  EXPECT_EQ(partial, text.substr(0, partial.size()));
}

// A reader that needs the whole stream refuses what the lenient one decodes in part.
TEST(PacketCipher, GzipWholeRefusesAStreamWithoutItsEndOrCheck) {
  const std::string text = Repeated(3000);
  const std::string whole = Gzip(text);
  std::string bad_check = whole;
  // A gzip stream ends with a 4-byte CRC-32 and then a 4-byte length, so size − 6 is the third
  // byte of the CRC.
  bad_check[whole.size() - 6] = static_cast<char>(bad_check[whole.size() - 6] ^ 0x01);  // in the CRC
  struct Case {
    const char* what;
    std::string input;
    int lenient;
    int strict;
  };
  const Case cases[] = {
      {"stream", whole, 0, 0},
      {"stream and padding", whole + std::string(16, '\x10'), 0, 0},
      {"without its check", whole.substr(0, whole.size() - 8), 0, -1},
      {"cut in the middle", whole.substr(0, whole.size() / 2), 0, -1},
      {"nothing", "", 0, -1},
      {"check that does not match", bad_check, -1, -1},
  };
  for (const Case& c : cases) {
    std::string lenient;
    std::string strict;
    EXPECT_EQ(GzipDecompress(c.input, &lenient), c.lenient) << c.what;
    EXPECT_EQ(GzipDecompressWhole(c.input, &strict), c.strict) << c.what;
    if (c.strict == 0) {
      EXPECT_EQ(strict, text) << c.what;
    }
  }
}

TEST(PacketCipher, CompressThenPadThenChainFromTheKeyAsIv) {
  const std::string input = Repeated(3000);
  std::optional<std::string> sealed = CompressAndEncrypt(input, kCipherKey);
  ASSERT_TRUE(sealed);
  // Padding makes every sealed result a whole number of 16-byte blocks.
  ASSERT_EQ(sealed->size() % 16, 0u);

  std::optional<std::string> plain = AesCbcDecrypt(*sealed, kCipherKey);
  ASSERT_TRUE(plain);
  // This relies on GzipCompress producing the same bytes for the same input each time.
  std::string padded = Gzip(input);
  PadToBlocks(&padded);
  EXPECT_EQ(*plain, padded);

  std::string first = plain->substr(0, 16);
  // In CBC the first plaintext block is XORed with the IV before AES; XORing with the key here
  // shows that the key is the IV.
  for (int i = 0; i < 16; ++i) first[i] ^= kCipherKey[i];
  EXPECT_EQ(sealed->substr(0, 16), AesBlock(first, kCipherKey));

  EXPECT_EQ(DecryptAndDecompress(*sealed, kCipherKey), input);
}

TEST(PacketCipher, DecryptionRefusesPartBlocksOtherKeysAndBadKeys) {
  // value() throws if sealing fails, ending the test instead of going on with no input.
  const std::string sealed = CompressAndEncrypt("hello", kCipherKey).value();
  struct Case {
    const char* what;
    std::string input;
    std::string key;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"whole", sealed, kCipherKey, "hello"},
      {"17 bytes", sealed + "x", kCipherKey, std::nullopt},
      {"0 bytes", "", kCipherKey, ""},
      {"another key", sealed, "FEDCBA9876543210", std::nullopt},
      {"a key of 15 characters", sealed, "0123456789ABCDE", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecryptAndDecompress(c.input, c.key), c.result) << c.what;
  // A 5-character key is refused before anything is sealed.
  EXPECT_FALSE(CompressAndEncrypt("hello", "short"));
}

}  // namespace report_sdk
