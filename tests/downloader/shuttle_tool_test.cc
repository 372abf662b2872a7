// tessaro-shuttle run as a program: the pieces of a download driven from outside.
#include <filesystem>

#include "tests/downloader/download_fixture.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/run_program.h"

namespace {
namespace fs = std::filesystem;
using download_testing::DownloadTest;
using download_testing::ReadFile;
using download_testing::WriteFile;
using testing_support::ProgramRun;

// Before each test, writes 300000 pseudo-random bytes to source.bin; feed reads its blocks from
// that file, and finish's digest and the final compare are checked against the same bytes.
class ShuttleTool : public DownloadTest {
 protected:
  ShuttleTool() : source_(testing_support::PseudoRandomBytes(300000, 17)) { WriteFile(Path("source.bin"), source_); }

  // Runs the binary once and returns its exit code, stdout and stderr.
  static ProgramRun Run(const std::vector<std::string>& args) {
    return testing_support::RunProgram(testing_support::BinPath("tessaro-shuttle"), args);
  }
  // The flags that describe the download: 300000 bytes in three slices.
  std::vector<std::string> Download(std::vector<std::string> more = {}) const {
    // Policy 2 with value 3 splits the 300000 bytes into three slices of 100000, which judge lists
    // as 0-99999, 100000-199999 and 200000-299999.
    std::vector<std::string> args = {"--target",      options_.target_file_path, "--url", options_.url, "--size",
                                     "300000",        "--policy",                "2",     "--policy-value",
                                     "3"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The subcommand goes first, then the download's flags, then any extra ones.
  ProgramRun Command(const std::string& command, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = Download(std::move(more));
    args.insert(args.begin(), command);
    return Run(args);
  }
  // Writes blocks of the listed sizes from source.bin into one slice through a 65536-byte cache,
  // then stops the slice in the state given by stop_as.
  ProgramRun Feed(int slice, const std::string& blocks, const std::string& stop_as,
                  std::vector<std::string> more = {}) const {
    more.insert(more.end(), {"--slice", std::to_string(slice), "--from", Path("source.bin"), "--blocks", blocks,
                             "--cache", "65536", "--stop-as", stop_as});
    return Command("feed", more);
  }

  std::string source_;
};

// Each hash run prints the digest and a result line; a stop, a missing file and an unknown type
// give their own exit codes.
TEST_F(ShuttleTool, HashPrintsTheDigestAndExitsWithItsCode) {
  WriteFile(Path("abc.txt"), "abc");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"hash", "--type", "md5", Path("abc.txt")}, 0, "900150983cd24fb0d6963f7d28e17f72\nresult 0 SUCCESSED\n"},
      {{"hash", "--type", "crc32", Path("abc.txt")}, 0, "352441c2\nresult 0 SUCCESSED\n"},
      {{"hash", "--type", "sha1", Path("abc.txt")}, 0, "a9993e364706816aba3e25717850c26c9cd0d89d\nresult 0 SUCCESSED\n"},
      {{"hash", "--type", "sha256", Path("abc.txt")},
       0,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\nresult 0 SUCCESSED\n"},
      {{"hash", "--type", "md5", "--stopped", Path("abc.txt")}, 12, "result 12 CANCELED\n"},
      {{"hash", "--type", "md5", Path("missing.txt")}, 30, "result 30 CALCULATE_HASH_FAILED\n"},
      {{"hash", "--type", "md4", Path("abc.txt")}, 255, ""},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Run(c.args);
    // c.args[2] is the type, which names the failing case.
    EXPECT_EQ(run.exit_code, c.code) << c.args[2] << run.err;
    EXPECT_EQ(run.out, c.out) << c.args[2];
  }
}

// Without a policy, 26214400 bytes become 10 MiB slices, the last one holding the remaining
// 5242880.
TEST_F(ShuttleTool, PlanMakesTheTemporaryFileAndTheIndex) {
  const ProgramRun run =
      Run({"plan", "--target", options_.target_file_path, "--url", options_.url, "--size", "26214400"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "slice 1 0 10485759 capacity 0\nslice 2 10485760 20971519 capacity 0\n"
            "slice 3 20971520 26214399 capacity 0\nresult 0 SUCCESSED\n");
  // The temporary file is reserved at the full size up front.
  EXPECT_EQ(fs::file_size(TempPath()), 26214400u);
  EXPECT_EQ(ReadFile(IndexPath()).substr(0, 31), "SHUTTLE:SEGMENT-DOWNLOAD(2.0){\"");
  EXPECT_NE(run.err.find("<3> [20971520~26214399] (5242880), Disk: 0, Buffer: 0\r\n"), std::string::npos) << run.err;

  // A file where the folder belongs makes creating the target fail with code 20.
  WriteFile(Path("blocked"), "a file where a folder belongs");
  const ProgramRun blocked =
      Run({"plan", "--target", Path("blocked/pkg.7z"), "--url", options_.url, "--size", "100"});
  EXPECT_EQ(blocked.exit_code, 20);
  EXPECT_EQ(blocked.out, "result 20 CREATE_TARGET_FILE_FAILED\n");
  EXPECT_NE(blocked.err.find("Create target file failed, GLE: 3.\n"), std::string::npos) << blocked.err;
}

TEST_F(ShuttleTool, ADownloadFedJudgedAndFinishedFromOutside) {
  // feed, judge and finish need the temporary file and index that plan makes.
  ASSERT_EQ(Command("plan").exit_code, 0);
  // The first slice whole; the second in part, kept at its stop under policy 2.
  ProgramRun fed = Feed(1, "10000,70000,20000,1", "completed");
  EXPECT_EQ(fed.exit_code, 0) << fed.err;
  EXPECT_EQ(fed.out,
            "block 10000 taken capacity 0 cached 10000\n"
            "block 70000 taken capacity 80000 cached 0\n"  // larger than the cache: straight to disk
            "block 20000 taken capacity 80000 cached 20000\n"
            "block 1 refused capacity 80000 cached 20000\n"  // past the range's end
            "stopped capacity 100000\nresult 0 SUCCESSED\n");
  // Under policy 2 the 5000 cached bytes are kept when the slice stops unfinished.
  fed = Feed(2, "5000", "downloading", {"--unfinished-policy", "2"});
  EXPECT_EQ(fed.out, "block 5000 taken capacity 0 cached 5000\nstopped capacity 5000\nresult 0 SUCCESSED\n");
  // The same under the default policy is dropped at the stop.
  fed = Feed(3, "7000", "downloading");
  EXPECT_EQ(fed.out, "block 7000 taken capacity 0 cached 7000\nstopped capacity 0\nresult 0 SUCCESSED\n");

  // judge adds up the capacities: 100000 + 5000 + 0 = 105000 held.
  ProgramRun judged = Command("judge");
  EXPECT_EQ(judged.exit_code, 0);
  EXPECT_EQ(judged.out,
            "slice 1 0 99999 capacity 100000\nslice 2 100000 199999 capacity 5000\n"
            "slice 3 200000 299999 capacity 0\nheld 105000\nresult 0 SUCCESSED\n");
  // The same index judged with a different URL is refused with code 23.
  EXPECT_EQ(Command("judge", {"--url", options_.url + "?other"}).exit_code, 23);

  ProgramRun finished = Command("finish");
  // finish refuses while only 105000 of the 300000 bytes are held.
  EXPECT_EQ(finished.exit_code, 28);
  EXPECT_NE(finished.err.find("Slices total size(105000) not qualified(300000).\n"), std::string::npos);

  // The remaining 95000 bytes of slice 2 and all of slice 3 bring the total to 300000.
  EXPECT_EQ(Feed(2, "95000", "completed").exit_code, 0);
  EXPECT_EQ(Feed(3, "100000", "completed").exit_code, 0);
  // A wrong digest fails with code 29 and leaves both files in place for another try.
  finished = Command("finish", {"--hash-type", "3", "--hash-value", std::string(64, 'a')});
  EXPECT_EQ(finished.out, "result 29 HASH_VERIFY_NOT_PASS\n");
  EXPECT_TRUE(fs::exists(TempPath()) && fs::exists(IndexPath()));

  // The first 64 characters of hash's output are the hex digest.
  std::string sha256 = Run({"hash", "--type", "sha256", Path("source.bin")}).out.substr(0, 64);
  finished = Command("finish", {"--hash-type", "3", "--hash-value", sha256});
  EXPECT_EQ(finished.out, "result 0 SUCCESSED\n") << finished.err;
  EXPECT_TRUE(ReadFile(options_.target_file_path) == source_);
  EXPECT_FALSE(fs::exists(TempPath()));
  EXPECT_FALSE(fs::exists(IndexPath()));
  // After finish the index is gone, so judge cannot open it.
  EXPECT_EQ(Command("judge").out, "result 14 OPEN_INDEX_FILE_FAILED\n");
}

TEST_F(ShuttleTool, JudgeTellsWhyADoctoredIndexIsRefused) {
  ASSERT_EQ(Command("plan").exit_code, 0);
  std::string index = ReadFile(IndexPath());
  // Byte 5 lies inside the index's text header, so changing it makes judge reject the format.
  index[5] = 'X';
  WriteFile(IndexPath(), index);
  EXPECT_EQ(Command("judge").out, "result 3 INVALID_INDEX_FORMAT\n");
  // A new plan rewrites a valid index and temporary file; shortening the temporary file by one
  // byte then trips the size check instead.
  ASSERT_EQ(Command("plan").exit_code, 0);
  fs::resize_file(TempPath(), 299999);
  EXPECT_EQ(Command("judge").out, "result 24 TMP_FILE_SIZE_ERROR\n");
}

}  // namespace
