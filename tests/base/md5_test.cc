/*
 * Tests the MD5 helpers in base against fixed digests and against OpenSSL's EVP MD5 as an
 * independent reference. The helpers are Md5Hex over memory, the streaming Md5Context fed by
 * MD5Update and closed by MD5Final, and FileMd5Hex, which reads a file by its Windows path in the
 * machine root. Digests are compared as the hex text HexEncode writes, in the same case as the
 * fixed strings.
 */
#include "base/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>

#include "base/text_conv.h"
#include "tests/support/temp_machine_root.h"

#include "tests/support/pseudo_random_bytes.h"

namespace base {

namespace {

std::string PseudoRandom(size_t size, uint32_t seed) { return testing_support::PseudoRandomBytes(size, seed); }

// OpenSSL's one-shot digest sets size to the digest length, 16 bytes for MD5. EXPECT rather than
// ASSERT lets the caller go on if the call fails.
std::string ReferenceMd5(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr), 1);
  return HexEncode(digest, size);
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good());
}

}  // namespace

TEST(Md5, Rfc1321TestSuiteInUpperCase) {
  struct Case {
    std::string text;
    std::string digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Hex(c.text.data(), static_cast<int32_t>(c.text.size())), c.digest) << c.text;
  }
}

// Every length around the padding boundaries (55, 56, 63, 64 bytes...) against an independent digest.
TEST(Md5, AgreesWithReferenceAtEveryLengthUpTo300) {
  const std::string data = PseudoRandom(300, 7);
  for (size_t n = 0; n <= data.size(); ++n) {
    EXPECT_EQ(Md5Hex(data.data(), static_cast<int32_t>(n)), ReferenceMd5(data.substr(0, n))) << n;
  }
}

TEST(Md5, UnalignedUpdatesEqualOneShotAndFinalWipesTheContext) {
  const std::string data = PseudoRandom(5000, 11);
  // Lengths on both sides of the 64-byte block, 0 included. They add up to 5811, so the last piece
  // is clamped to the 3285 bytes left, and the update after the loop adds nothing.
  const uint32_t pieces[] = {1, 63, 64, 65, 0, 127, 128, 3, 200, 1000, 55, 9, 4096};
  Md5Context context;
  size_t at = 0;
  for (uint32_t piece : pieces) {
    uint32_t take = std::min<uint32_t>(piece, static_cast<uint32_t>(data.size() - at));
    MD5Update(&context, data.data() + at, take);
    at += take;
  }
  // Feeds whatever the pieces left; with these pieces that is zero bytes, which must be accepted.
  MD5Update(&context, data.data() + at, static_cast<uint32_t>(data.size() - at));
  uint8_t digest[16];
  MD5Final(digest, &context);
  EXPECT_EQ(HexEncode(digest, 16), Md5Hex(data.data(), static_cast<int32_t>(data.size())));
  EXPECT_EQ(HexEncode(digest, 16), ReferenceMd5(data));

  // After MD5Final every byte of the context must be zero.
  const auto* left = reinterpret_cast<const uint8_t*>(&context);
  EXPECT_TRUE(std::all_of(left, left + sizeof context, [](uint8_t b) { return b == 0; }));
}

class FileMd5 : public testing::Test {
 protected:
  testing_support::TempMachineRoot root_;
};

TEST_F(FileMd5, DigestsTheWholeFileAcrossBlocks) {
  struct Case {
    const char* name;
    std::string data;
    std::string digest;  // empty: the reference digest
  };
  // Sizes on and just past multiples of 65536 bytes, plus a million 'a' bytes with a fixed digest.
  const Case cases[] = {
      {"empty.bin", "", "D41D8CD98F00B204E9800998ECF8427E"},
      {"block.bin", PseudoRandom(65536, 1), ""},
      {"block_plus_one.bin", PseudoRandom(65537, 2), ""},
      {"several.bin", PseudoRandom(3 * 65536 + 123, 3), ""},
      {"million_a.bin", std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21"},
  };
  for (const Case& c : cases) {
    WriteFile(root_.DriveC() / c.name, c.data);
    std::string expected = c.digest.empty() ? ReferenceMd5(c.data) : c.digest;
    // The file is named by its machine path C:\name, which maps to root_.DriveC().
    EXPECT_EQ(FileMd5Hex(u"C:\\" + Utf8ToWide(c.name)), expected) << c.name;
    EXPECT_EQ(Md5Hex(c.data.data(), static_cast<int32_t>(c.data.size())), expected) << c.name;
  }
}

TEST_F(FileMd5, PathIsAWindowsPathOfTheMachine) {
  std::filesystem::create_directories(root_.DriveC() / "Data");
  WriteFile(root_.DriveC() / "Data" / "Pkg.7z", "abc");
  EXPECT_EQ(FileMd5Hex(u"C:\\Data\\Pkg.7z"), "900150983CD24FB0D6963F7D28E17F72");
  // Drive, folders and name match without regard to case, and forward slashes work like
  // backslashes.
  EXPECT_EQ(FileMd5Hex(u"c:/data/pkg.7z"), "900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(FileMd5, NullWhenTheFileCannotBeRead) {
  const char16_t* paths[] = {
      u"C:\\missing.bin",
      u"Q:\\no-such-drive.bin",
      u"",
      u"C:\\Windows",  // opens on this host, then the first read fails
  };
  // Failure gives the text null, not an empty string.
  for (const char16_t* path : paths) EXPECT_EQ(FileMd5Hex(path), "null") << WideToUtf8(path);
}

}  // namespace base
