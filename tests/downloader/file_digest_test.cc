/*
 * Checks the downloader's md5, crc32, sha1 and sha256 file digests, each reached both by path and
 * by an open HostFile, against fixed expected digests and against one-shot digests computed in
 * memory. The kKinds table pairs each digest's two overloads so every test loops over all four in
 * one order. That order also indexes the digests arrays and matches FileDigest's type numbers 0 to
 * 3. Results are lowercase hex, with crc32 as exactly eight digits. A cancelled or failed call
 * leaves the output string as it was, and the remaining tests check these cases along with the
 * stop events and unreadable input.
 */
#include "downloader/file_digest.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <cstdio>
#include <functional>

#include "base/md5.h"
#include "platform/core/wide_text.h"
#include "tests/downloader/download_fixture.h"
#include "tests/support/pseudo_random_bytes.h"

namespace {
using download_testing::DownloadTest;
using download_testing::WriteFile;
using shuttle::Result;

using PathDigest = Result (*)(const std::string&, const shuttle::Options*, std::string&);
using OpenDigest = Result (*)(platform::HostFile*, const shuttle::Options*, std::string&);

// The two function-pointer types select the path overload and the open-file overload of each
// digest when the table is initialised.
struct Kind {
  const char* name;
  PathDigest by_path;
  OpenDigest by_file;
};
const Kind kKinds[] = {
    {"md5", shuttle::file_md5, shuttle::file_md5},
    {"crc32", shuttle::file_crc32, shuttle::file_crc32},
    {"sha1", shuttle::file_sha1, shuttle::file_sha1},
    {"sha256", shuttle::file_sha256, shuttle::file_sha256},
};

class FileDigest : public DownloadTest {
 protected:
  // Writes the bytes under the machine root, creating parent folders, and returns the full path.
  // Reusing a name overwrites the earlier content.
  std::string Make(const std::string& name, const std::string& bytes) {
    WriteFile(Path(name), bytes);
    return Path(name);
  }
};

TEST_F(FileDigest, StandardVectorsByPathAndByOpenFile) {
  struct Case {
    std::string content;
    const char* digests[4];  // md5, crc32, sha1, sha256
  } cases[] = {
      {"",
       {"d41d8cd98f00b204e9800998ecf8427e", "00000000", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
      {"abc",
       {"900150983cd24fb0d6963f7d28e17f72", "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
      // Lengths around which the block digests need a second final block.
      {std::string(55, 'a'),
       {"ef1772b6dff9a122358552954ad0df65", "aadfe34e", "c1c8bbdc22796e28c0e15163d20899b65621d65a",
        "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"}},
      {std::string(56, 'a'),
       {"3b0c8ac703f828b04c6c197006d17218", "79790d37", "c2db330f6083854c99d4b5bfb6e8f29f201be699",
        "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"}},
      {std::string(63, 'a'),
       {"b06521f39153d618550606be297466d5", "6824c5de", "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
        "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"}},
      {std::string(64, 'a'),
       {"014842d480b571495a4a0363793f7367", "89b46555", "0098ba824b5c16427bd7a1122a5a442a25ec644d",
        "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"}},
      {std::string(1000, 'a'),
       {"cabe45dcc9ae5b66ba86600cca6b8ba8", "9a38da03", "291e9a6c66994949b57ba5e650361e98fc36b1ba",
        "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"}},
  };
  for (const Case& c : cases) {
    const std::string path = Make("vector.bin", c.content);
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(std::string(kKinds[k].name) + " of " + std::to_string(c.content.size()) + " bytes");
      std::string out;
      EXPECT_EQ(kKinds[k].by_path(path, &options_, out), shuttle::SUCCESSED);
      EXPECT_EQ(out, c.digests[k]);
      auto file = platform::HostFile::Open(path, platform::HostFileMode::kRead);
      ASSERT_TRUE(file.ok()) << file.status();
      // Twice on one open file: the second call reads from the start again, not from where the
      // first one left off.
      for (int pass = 0; pass < 2; ++pass) {
        std::string again;
        // Null options are accepted here, with no stop event to test.
        EXPECT_EQ(kKinds[k].by_file(file->get(), nullptr, again), shuttle::SUCCESSED);
        EXPECT_EQ(again, c.digests[k]);
      }
    }
  }
}

TEST_F(FileDigest, AFileOfManyReadBlocksGivesTheOneShotDigests) {
  // 200001 is odd, so for any power-of-two read block the last read is a partial one.
  const std::string bytes = testing_support::PseudoRandomBytes(200001, 7);
  const std::string path = Make("large.bin", bytes);
  std::string md5 = base::Md5Hex(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Lowering the case keeps the comparison independent of the letter case Md5Hex produces.
  md5 = platform::ToLowerAscii(md5);
  char crc[9];
  // %08lx keeps leading zeros, so the crc is always eight hex digits, matching the file digest's
  // format.
  std::snprintf(crc, sizeof crc, "%08lx",
                crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  unsigned char sha1[SHA_DIGEST_LENGTH];
  unsigned char sha256[SHA256_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sha1);
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sha256);
  // Each byte becomes two lowercase digits; the three-character buffer holds those two and the
  // terminator.
  auto hex = [](const unsigned char* digest, size_t size) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
      std::snprintf(two, sizeof two, "%02x", digest[i]);
      text += two;
    }
    return text;
  };
  const std::string expected[4] = {md5, crc, hex(sha1, sizeof sha1), hex(sha256, sizeof sha256)};
  for (int k = 0; k < 4; ++k) {
    std::string out;
    EXPECT_EQ(kKinds[k].by_path(path, &options_, out), shuttle::SUCCESSED) << kKinds[k].name;
    EXPECT_EQ(out, expected[k]) << kKinds[k].name;
  }
}

TEST_F(FileDigest, ACrcBelowTheTopDigitKeepsItsLeadingZero) {
  std::string out;
  // The crc of "33" has a zero as its top hex digit, so this case fails if the output drops the
  // zero.
  EXPECT_EQ(shuttle::file_crc32(Make("small-crc.bin", "33"), nullptr, out), shuttle::SUCCESSED);
  EXPECT_EQ(out, "0a6216d9");
}

TEST_F(FileDigest, AStopEventEndsTheDigestBeforeItsFirstPieceAndLeavesTheOutput) {
  const std::string full = Make("full.bin", testing_support::PseudoRandomBytes(5000, 1));
  const std::string empty = Make("empty.bin", "");
  shuttle::Event user_stop;
  const std::vector<std::pair<std::string, std::function<void()>>> stops = {
      {"stop event", [&] { options_.stop_event.set(); }},
      {"user stop event",
       [&] {
         options_.user_stop_event = &user_stop;
         user_stop.set();
       }},
  };
  for (const auto& [name, stop] : stops) {
    // Both stops are cleared before each round, so each round tests only its own event.
    options_.stop_event.reset();
    options_.user_stop_event = nullptr;
    stop();
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(name + " " + kind.name);
      // The marker string detects any write to the output by a cancelled call.
      std::string out = "unchanged";
      EXPECT_EQ(kind.by_path(full, &options_, out), shuttle::CANCELED);
      EXPECT_EQ(out, "unchanged");
      auto file = platform::HostFile::Open(full, platform::HostFileMode::kRead);
      ASSERT_TRUE(file.ok()) << file.status();
      EXPECT_EQ(kind.by_file(file->get(), &options_, out), shuttle::CANCELED);
      EXPECT_EQ(out, "unchanged");
      // Nothing is read from an empty file, so no piece is tested against the stop.
      EXPECT_EQ(kind.by_path(empty, &options_, out), shuttle::SUCCESSED);
      EXPECT_NE(out, "unchanged");
    }
  }
}

TEST_F(FileDigest, WhatCannotBeReadFailsAndLeavesTheOutput) {
  for (const Kind& kind : kKinds) {
    std::string out = "unchanged";
    // A missing file, an empty path and a null open file all fail the same way, and none of them
    // writes to the output.
    EXPECT_EQ(kind.by_path(Path("missing.bin"), &options_, out), shuttle::CALCULATE_HASH_FAILED) << kind.name;
    EXPECT_EQ(kind.by_path("", &options_, out), shuttle::CALCULATE_HASH_FAILED) << kind.name;
    EXPECT_EQ(kind.by_file(nullptr, &options_, out), shuttle::CALCULATE_HASH_FAILED) << kind.name;
    EXPECT_EQ(out, "unchanged") << kind.name;
  }
}

TEST_F(FileDigest, TheDigestOfATypeNumber) {
  const std::string path = Make("abc.bin", "abc");
  const char* expected[] = {"900150983cd24fb0d6963f7d28e17f72", "352441c2", "a9993e364706816aba3e25717850c26c9cd0d89d",
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
  for (int type = 0; type < 4; ++type) {
    std::string out;
    // With a null second argument the digest is taken from the path. Type numbers follow the
    // kKinds order, so type 1 gives the crc32 of "abc".
    EXPECT_EQ(shuttle::FileDigest(type, nullptr, path, &options_, out), shuttle::SUCCESSED);
    EXPECT_EQ(out, expected[type]);
  }
  // Type numbers outside 0 to 3 fail and leave the output unchanged.
  for (int type : {-1, 4, 99}) {
    std::string out = "unchanged";
    EXPECT_EQ(shuttle::FileDigest(type, nullptr, path, &options_, out), shuttle::CALCULATE_HASH_FAILED) << type;
    EXPECT_EQ(out, "unchanged");
  }
}

}  // namespace
