/*
 * Tests how `SliceManager::finish` ends a run for a 3000-byte pseudo-random source, using plans
 * whose slices are fed by hand rather than downloaded. Each test builds a plan with `Plan`, sets
 * digest options, and calls `finish`. It then checks one of two outcomes. `Moved` means the temp
 * file became the target and the index is gone. `LeftForALaterRun` means the temp file and the
 * index both stay so a later `SliceManager` can pick them up through `load_exist_slice`.
 */
#include <filesystem>
#include <functional>
#include <memory>

#include "downloader/file_digest.h"
#include "downloader/slice_manager.h"
#include "platform/core/wide_text.h"
#include "tests/downloader/download_fixture.h"
#include "tests/support/pseudo_random_bytes.h"

namespace {
namespace fs = std::filesystem;
using download_testing::DownloadTest;
using download_testing::ReadFile;
using download_testing::WriteFile;

class Finish : public DownloadTest {
 protected:
  // The source's SHA-256 and MD5 are computed once here, so cases can set a correct `hash_value`
  // and match the digest the log prints.
  Finish() : source_(testing_support::PseudoRandomBytes(3000, 9)) {
    options_.slice_policy = 1;
    options_.slice_policy_value = 1000;
    WriteFile(Path("source.bin"), source_);
    EXPECT_EQ(shuttle::file_sha256(Path("source.bin"), nullptr, sha256_), shuttle::SUCCESSED);
    EXPECT_EQ(shuttle::file_md5(Path("source.bin"), nullptr, md5_), shuttle::SUCCESSED);
  }

  // A plan of `size` (-1: unknown) whose slices hold the first `held` bytes of the source.
  std::shared_ptr<shuttle::SliceManager> Plan(int64_t size, int64_t held, const std::string& content_md5 = "") {
    auto manager = std::make_shared<shuttle::SliceManager>(options_, "");
    EXPECT_EQ(manager->make_slices(size, content_md5, true), shuttle::SUCCESSED);
    int64_t fed = 0;
    for (const auto& slice : manager->slices()) {
      // A slice whose end is -1 has no bound and takes every held byte. Otherwise its room is end
      // - begin + 1, so begin 1000 and end 1999 give 1000.
      const int64_t room = slice->end() == -1 ? held : slice->end() - slice->begin() + 1;
      // This caps each slice at the bytes still unfed. With 1000-byte slices, held 2000 feeds
      // 1000, then 1000, then 0.
      const int64_t count = std::min(room, held - fed);
      // A zero count skips `Receive`, so a partly held plan leaves its later slices empty.
      if (count > 0) {
        EXPECT_TRUE(slice->Receive(source_.data() + fed, count));
      }
      fed += count;
    }
    return manager;
  }

  // Success needs both checks: the target holds exactly the source, and the temp file has been
  // renamed away.
  bool Moved() { return ReadFile(options_.target_file_path) == source_ && !fs::exists(TempPath()); }
  // A refused finish must keep both files, or a later run could not resume.
  bool LeftForALaterRun() { return fs::exists(TempPath()) && fs::exists(IndexPath()); }

  std::string source_;
  std::string sha256_;
  std::string md5_;
};

TEST_F(Finish, ACompleteFileReplacesAnExistingTargetAndTheIndexGoes) {
  WriteFile(options_.target_file_path, "an older package");
  options_.hash_type = 3;
  // The digest is given in upper case, yet the log prints it in lower case and reports a pass, so
  // the comparison ignores letter case.
  options_.hash_value = platform::ToUpperAscii(sha256_);
  auto manager = Plan(3000, 3000);
  // The index is written first so the test can see that a successful `finish` deletes it.
  ASSERT_TRUE(manager->update_index_file());
  EXPECT_EQ(manager->finish(nullptr), shuttle::SUCCESSED) << Log();
  EXPECT_TRUE(Moved());
  EXPECT_FALSE(fs::exists(IndexPath()));
  EXPECT_NE(Log().find("Start flushing cache to disk.\nStart calculate temp file hash.\nTemp file hash: " + sha256_ +
                       ".\nHash check passed.\nFlush cache to disk successful.\n"),
            std::string::npos)
      << Log();
}

TEST_F(Finish, BytesADigestRefusedAreCheckedAgainByALaterRunThatFindsThemAllHeld) {
  // Hash type stays at its default here, and the log shows the MD5 being computed, so this
  // 32-digit value is compared as an MD5.
  options_.hash_value = "0123456789abcdef0123456789abcdef";
  auto manager = Plan(3000, 3000);
  EXPECT_EQ(manager->finish(nullptr), shuttle::HASH_VERIFY_NOT_PASS);
  EXPECT_TRUE(LeftForALaterRun());
  EXPECT_NE(Log().find("Temp file hash: " + md5_ + ".\nHash check not pass.\n"), std::string::npos) << Log();
  // The first manager is released before another reads the same temp file and index.
  manager.reset();

  // The next run accepts the index and finds every byte held, but does not take the file on trust.
  shuttle::SliceManager again(options_, "");
  ASSERT_EQ(again.load_exist_slice(3000, ""), shuttle::SUCCESSED);
  EXPECT_EQ(again.check_and_verify(false), shuttle::SUCCESSED);
  // The index loads and every byte checks out as held, but the digest is still compared, and it
  // still refuses.
  EXPECT_EQ(again.finish(nullptr), shuttle::HASH_VERIFY_NOT_PASS);
  EXPECT_TRUE(LeftForALaterRun());
  EXPECT_FALSE(fs::exists(options_.target_file_path));

  // With the right digest the held bytes are moved into place.
  options_.hash_value = md5_;
  shuttle::SliceManager right(options_, "");
  ASSERT_EQ(right.load_exist_slice(3000, ""), shuttle::SUCCESSED);
  // No `check_and_verify` call is made here, and a matching digest alone is enough to move the
  // file.
  EXPECT_EQ(right.finish(nullptr), shuttle::SUCCESSED);
  EXPECT_TRUE(Moved());
}

TEST_F(Finish, ATargetThatRefusesReplacementKeepsBothFiles) {
  const std::vector<std::pair<std::string, std::function<void()>>> refusals = {
      {"read-only file",
       [&] {
         WriteFile(options_.target_file_path, "read-only");
         fs::permissions(options_.target_file_path, fs::perms::owner_write, fs::perm_options::remove);
       }},
      {"folder", [&] { fs::create_directories(fs::path(options_.target_file_path) / "inside"); }},
  };
  for (const auto& [name, refuse] : refusals) {
    SCOPED_TRACE(name);
    // Each refusal starts from an empty downloads folder, so the previous case's files cannot
    // affect it.
    fs::remove_all(Path("downloads"));
    auto manager = Plan(3000, 3000);
    // The refusal runs after `Plan`, so the temp file already exists when the target blocks the
    // rename.
    refuse();
    EXPECT_EQ(manager->finish(nullptr), shuttle::RENAME_TMP_FILE_FAILED);
    // Both refusals are expected to log error 5 with the temp and target paths.
    EXPECT_NE(Log().find("Rename file failed, GLE: 5, " + TempPath() + " => " + options_.target_file_path + ".\n"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(LeftForALaterRun());
    EXPECT_EQ(ReadFile(TempPath()), source_);
  }
}

TEST_F(Finish, OutcomesBySizeAndDigest) {
  shuttle::Event user_stop;
  struct Case {
    const char* name;
    int64_t size;
    int64_t held;
    std::function<void()> set_up;
    std::string content_md5;
    shuttle::Result want;
    const char* log;
  };
  const Case cases[] = {
      {"complete, no digest asked", 3000, 3000, nullptr, "", shuttle::SUCCESSED, nullptr},
      {"bytes missing", 3000, 2000, nullptr, "", shuttle::SLICE_DOWNLOAD_FAILED,
       "Slices total size(2000) not qualified(3000).\n"},
      {"no size, no digest", -1, 3000, nullptr, "", shuttle::NOT_CLEARLY_RESULT, nullptr},
      {"no size, a digest under policy 1", -1, 3000,
       [&] {
         // Without a size, policy 1 still compares the digest, so a right MD5 turns an unclear
         // result into success.
         options_.hash_policy = 1;
         options_.hash_value = md5_;
       },
       "", shuttle::SUCCESSED, "Hash check passed.\n"},
      {"no size, a digest never compared", -1, 3000,
       [&] {
         // Under policy 2 the digest is never compared, so a run without a size stays
         // `NOT_CLEARLY_RESULT`.
         options_.hash_policy = 2;
         options_.hash_value = md5_;
       },
       "", shuttle::NOT_CLEARLY_RESULT, nullptr},
      {"a size, a wrong digest under policy 1 is not compared", 3000, 3000,
       [&] {
         // With a known size, policy 1 skips the comparison, so even the value "00" succeeds.
         options_.hash_policy = 1;
         options_.hash_value = "00";
       },
       "", shuttle::SUCCESSED, nullptr},
      {"an unknown digest type", 3000, 3000,
       [&] {
         options_.hash_type = 7;
         options_.hash_value = md5_;
       },
       "", shuttle::CALCULATE_HASH_FAILED, "Calculate temp file hash failed.\n"},
      {"a stop while hashing", 3000, 3000,
       [&] {
         options_.hash_value = md5_;
         options_.user_stop_event = &user_stop;
         // The stop is set before `finish`, so hashing sees it and the result is a hash failure,
         // not a digest mismatch.
         user_stop.set();
       },
       "", shuttle::CALCULATE_HASH_FAILED, "Calculate temp file hash failed.\n"},
      {"the server's MD5, compared", 3000, 3000, [&] { options_.content_md5_check = true; }, md5_,
       shuttle::SUCCESSED, "Start calculate temp file md5.\nTemp file md5: "},
      {"the server's MD5, differing", 3000, 3000, [&] { options_.content_md5_check = true; },
       "ffffffffffffffffffffffffffffffff", shuttle::HASH_VERIFY_NOT_PASS, "Hash check not pass.\n"},
      {"the server's MD5, not compared", 3000, 3000, nullptr, "ffffffffffffffffffffffffffffffff", shuttle::SUCCESSED,
       nullptr},
      {"an own digest before the server's", 3000, 3000,
       [&] {
         // The caller's own digest is checked in place of the server's differing MD5, and the run
         // succeeds.
         options_.content_md5_check = true;
         options_.hash_value = md5_;
       },
       "ffffffffffffffffffffffffffffffff", shuttle::SUCCESSED, "Temp file hash: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Path("downloads"));
    // Set-up lambdas change the shared `options_`, so every field they touch is reset before each
    // case.
    options_.hash_policy = 0;
    options_.hash_type = 0;
    options_.hash_value.clear();
    options_.content_md5_check = false;
    options_.user_stop_event = nullptr;
    user_stop.reset();
    if (c.set_up) c.set_up();
    // Log searches start from here, so text left by earlier cases cannot satisfy this one.
    const size_t log_before = Log().size();
    auto manager = Plan(c.size, c.held, c.content_md5);
    EXPECT_EQ(manager->finish(nullptr), c.want);
    if (c.log) {
      EXPECT_NE(Log().find(c.log, log_before), std::string::npos) << Log().substr(log_before);
    }
    if (c.want == shuttle::SUCCESSED) {
      EXPECT_TRUE(Moved());
      EXPECT_FALSE(fs::exists(IndexPath()));
    } else {
      EXPECT_TRUE(LeftForALaterRun());
      EXPECT_FALSE(fs::exists(options_.target_file_path));
    }
  }
}

}  // namespace
