/*
 * Tests how a slice manager plans a download into slices, creates the full-length temporary file,
 * records progress in an index file and takes a plan up again from that index. The fixture builds
 * a 3000-byte, three-slice plan, fills part of it and writes the index. Helpers read the index's
 * JSON past its 29-character magic, rewrite it or pad it. The judging test resets the options for
 * each case, rebuilds that plan, applies one edit to the record or to the files, options or clock,
 * then checks load_exist_slice's result, its log line and whether slices were kept. A fake clock,
 * set up before any manager exists, fixes the recorded update time and the expiry checks.
 */
#include "downloader/slice_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "tests/downloader/download_fixture.h"
#include "tests/support/pseudo_random_bytes.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using download_testing::DownloadTest;
using download_testing::ReadFile;
using download_testing::WriteFile;

// Its 29 characters are what IndexRecord skips and what the magic-character cases alter at
// positions 0 and 28.
constexpr char kMagic[] = "SHUTTLE:SEGMENT-DOWNLOAD(2.0)";

// nlohmann::json objects keep their keys sorted, so this entry dumps in the same key order as the
// written index.
nlohmann::json Recorded(int index, int64_t begin, int64_t end, int64_t capacity) {
  return {{"begin", begin}, {"capacity", capacity}, {"end", end}, {"index", index}};
}

class SliceManagerTest : public DownloadTest {
 protected:
  // clock_ is declared before use_clock_, so it is already constructed when the override binds to
  // it.
  SliceManagerTest() : use_clock_(clock_) {
    // Policy 1 with value 1000 plans fixed 1000-byte slices, so 3000 bytes give [0~999],
    // [1000~1999] and [2000~2999].
    options_.slice_policy = 1;
    options_.slice_policy_value = 1000;
    // The source is exactly the planned size, so each slice can be fed from it at its own offset.
    source_ = testing_support::PseudoRandomBytes(3000, 3);
  }

  // Three slices of 1000 bytes; the first full, the second half full, the third empty; the index
  // written.
  std::shared_ptr<shuttle::SliceManager> PlanAndFill() {
    // The second argument is what the index records as redirect_url; it is left empty here.
    auto manager = std::make_shared<shuttle::SliceManager>(options_, "");
    // The empty string is recorded as content_md5.
    EXPECT_EQ(manager->make_slices(3000, "", true), shuttle::SUCCESSED);
    // The first slice gets all 1000 bytes and the second gets 500, so 1500 bytes are on disk. The
    // resume test relies on that total.
    EXPECT_TRUE(manager->slices()[0]->Receive(source_.data(), 1000));
    EXPECT_TRUE(manager->slices()[1]->Receive(source_.data() + 1000, 500));
    EXPECT_TRUE(manager->update_index_file());
    return manager;
  }

  // Dropping the 29-character magic leaves text that parses as JSON.
  nlohmann::json IndexRecord() { return nlohmann::json::parse(ReadFile(IndexPath()).substr(29)); }
  // The index as written, with blanks after its JSON up to `size` bytes: still a sound index.
  void PadIndexTo(size_t size) {
    std::string text = ReadFile(IndexPath());
    // Trailing spaces after a JSON value still parse. Callers pass sizes larger than the index, so
    // resize only appends.
    text.resize(size, ' ');
    WriteFile(IndexPath(), text);
  }
  // dump() with no indent writes the compact form, the same form the manager writes.
  void WriteIndexRecord(const nlohmann::json& record) { WriteFile(IndexPath(), kMagic + record.dump()); }

  base::FakeClock clock_;
  base::ScopedClockOverride use_clock_;
  std::string source_;
};

TEST_F(SliceManagerTest, AFreshPlanMakesTheTemporaryFileAtFullLengthWithItsFolders) {
  // Policy 0 sizes slices from the file length: 25 MiB (26214400 bytes) splits into 10 MiB, 10 MiB
  // and 5 MiB.
  options_.slice_policy = 0;
  shuttle::SliceManager manager(options_, "");
  // The folders do not exist yet, so make_slices must create them.
  ASSERT_FALSE(fs::exists(fs::path(TempPath()).parent_path()));
  ASSERT_EQ(manager.make_slices(26214400, "", true), shuttle::SUCCESSED);
  EXPECT_EQ(fs::file_size(TempPath()), 26214400u);
  ASSERT_EQ(manager.slices().size(), 3u);
  EXPECT_EQ(manager.slices()[2]->end(), 26214399);
  EXPECT_NE(Log().find("<1> [0~10485759] (10485760), Disk: 0, Buffer: 0\r\n"
                       "<2> [10485760~20971519] (10485760), Disk: 0, Buffer: 0\r\n"
                       "<3> [20971520~26214399] (5242880), Disk: 0, Buffer: 0\r\n"),
            std::string::npos)
      << Log();
  EXPECT_FALSE(fs::exists(IndexPath()));  // written at the first flush, not by planning

  // With an unknown size, one open-ended slice numbered 0 covers [0~-1], and the temporary file is
  // created empty.
  shuttle::SliceManager unsized(options_, "");
  ASSERT_EQ(unsized.make_slices(-1, "", true), shuttle::SUCCESSED);
  EXPECT_EQ(fs::file_size(TempPath()), 0u);
  EXPECT_NE(Log().find("<0> [0~-1] (*), Disk: 0, Buffer: 0\r\n"), std::string::npos);
}

TEST_F(SliceManagerTest, APlanFailsWhereAFileStandsForTheTargetFolder) {
  // A regular file at the downloads path stands where the target folder has to be created.
  WriteFile(Path("downloads"), "a file, not a folder");
  shuttle::SliceManager manager(options_, "");
  EXPECT_EQ(manager.make_slices(3000, "", true), shuttle::CREATE_TARGET_FILE_FAILED);
  EXPECT_NE(Log().find("Create target file failed, GLE: 3.\n"), std::string::npos) << Log();
  EXPECT_TRUE(manager.slices().empty());
}

TEST_F(SliceManagerTest, APlanWhoseSpaceTheDiskCannotHoldGivesTheSpaceBack) {
  // SetEndOfFile is set to fail, so the 64 MiB (64 << 20) file cannot be given its length. The
  // test then expects a zero-length file with no blocks allocated.
  root_.DescribeMachine({{"faults", {{"SetEndOfFile", true}}}});
  shuttle::SliceManager manager(options_, "");
  EXPECT_EQ(manager.make_slices(64 << 20, "", true), shuttle::CREATE_TARGET_FILE_FAILED);
  EXPECT_NE(Log().find("Create target file failed, GLE: 112.\n"), std::string::npos) << Log();
  struct stat st {};
  ASSERT_EQ(stat(TempPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_blocks, 0) << "blocks reserved before the disk filled stay taken";
}

// The index must be the magic followed by compact JSON with its keys in alphabetical order.
// update_time comes from the fake clock.
TEST_F(SliceManagerTest, TheIndexIsTheMagicAndCompactJsonWithSortedKeys) {
  options_.url = "http://127.0.0.1:9/pkg/a.7z";
  auto manager = std::make_shared<shuttle::SliceManager>(options_, "http://cdn.test/a.7z");
  // The content MD5 argument is stored as given, without being checked or changed.
  ASSERT_EQ(manager->make_slices(3000, "Q2hlY2s=", true), shuttle::SUCCESSED);
  ASSERT_TRUE(manager->slices()[0]->Receive(source_.data(), 1000));
  ASSERT_TRUE(manager->slices()[1]->Receive(source_.data() + 1000, 10));
  ASSERT_TRUE(manager->update_index_file());
  EXPECT_EQ(ReadFile(IndexPath()),
            std::string(kMagic) +
                R"({"content_md5":"Q2hlY2s=","file_size":3000,"redirect_url":"http://cdn.test/a.7z","slices":[)"
                R"({"begin":0,"capacity":1000,"end":999,"index":1},{"begin":1000,"capacity":10,"end":1999,"index":2},)"
                R"({"begin":2000,"capacity":0,"end":2999,"index":3}],"target_tmp_file_path":")" +
                TempPath() + R"(","update_time":1704067200,"url":"http://127.0.0.1:9/pkg/a.7z"})");
}

TEST_F(SliceManagerTest, AnAcceptedIndexGivesBackItsPlanAndBytes) {
  // Only the files PlanAndFill leaves behind are used; the manager it returns is dropped.
  PlanAndFill();
  shuttle::SliceManager resumed(options_, "");
  // content_md5() afterwards reports the value probed here, not the recorded empty one.
  ASSERT_EQ(resumed.load_exist_slice(3000, "Q2hl"), shuttle::SUCCESSED) << Log();
  ASSERT_EQ(resumed.slices().size(), 3u);
  const int64_t capacities[] = {1000, 500, 0};
  // A slice whose capacity equals its range length comes back completed; a partial or empty slice
  // comes back idle.
  const shuttle::SliceStatus statuses[] = {shuttle::SLICE_COMPLETED, shuttle::SLICE_IDLE, shuttle::SLICE_IDLE};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(resumed.slices()[i]->index(), i + 1);
    EXPECT_EQ(resumed.slices()[i]->begin(), i * 1000);
    EXPECT_EQ(resumed.slices()[i]->end(), i * 1000 + 999);
    EXPECT_EQ(resumed.slices()[i]->capacity(), capacities[i]);
    EXPECT_EQ(resumed.slices()[i]->status(), statuses[i]);
  }
  EXPECT_EQ(resumed.total_downloaded(), 1500);
  EXPECT_EQ(resumed.file_size(), 3000);
  EXPECT_EQ(resumed.content_md5(), "Q2hl");
  EXPECT_NE(Log().find("Load exist slice success.\n<1> [0~999] (1000), Disk: 1000, Buffer: 0\r\n"), std::string::npos)
      << Log();
  // The resumed plan writes on where the first one stopped.
  ASSERT_TRUE(resumed.slices()[1]->Receive(source_.data() + 1500, 500));
  // The second slice had 500 bytes, so the resumed write lands at 1500 to 1999 and the first 2000
  // bytes match the source.
  EXPECT_EQ(ReadFile(TempPath()).substr(0, 2000), source_.substr(0, 2000));
}

// A run killed at any moment must find on disk an index that holds every byte written so far, or
// the resume fetches again what the file already has.
TEST_F(SliceManagerTest, EveryWriteThatReachesTheFileIsInTheIndexAtOnce) {
  auto fresh = std::make_shared<shuttle::SliceManager>(options_, "");
  // Planning writes no index (see the fresh-plan test), so the index found below comes from the
  // first Receive.
  ASSERT_EQ(fresh->make_slices(3000, "", true), shuttle::SUCCESSED);
  ASSERT_TRUE(fresh->slices()[0]->Receive(source_.data(), 1000));
  ASSERT_TRUE(fs::exists(IndexPath()));
  EXPECT_EQ(IndexRecord()["slices"][0], Recorded(1, 0, 999, 1000));
  ASSERT_TRUE(fresh->slices()[1]->Receive(source_.data() + 1000, 300));
  EXPECT_EQ(IndexRecord()["slices"][1], Recorded(2, 1000, 1999, 300));

  // A plan taken up again from its index records its writes the same way.
  shuttle::SliceManager resumed(options_, "");
  // The index loaded here is the one written by fresh's receives, with 300 bytes in slice 2.
  ASSERT_EQ(resumed.load_exist_slice(3000, ""), shuttle::SUCCESSED) << Log();
  ASSERT_TRUE(resumed.slices()[1]->Receive(source_.data() + 1300, 200));
  EXPECT_EQ(IndexRecord()["slices"][1], Recorded(2, 1000, 1999, 500));
  // The index goes through a sibling .tmp file (as the next test shows), and that file must be
  // gone once the write is done.
  EXPECT_FALSE(fs::exists(IndexPath() + ".tmp"));
}

TEST_F(SliceManagerTest, TheIndexIsPutInPlaceWholeNeverWrittenThroughWhatLiesBesideIt) {
  auto manager = PlanAndFill();
  const std::string before = ReadFile(IndexPath());

  // What a writer killed halfway left beside the index: longer than the new record, never mixed in.
  WriteFile(IndexPath() + ".tmp", std::string(5000, '#'));
  // The old 5000-byte .tmp is longer than the new record. The index still equals its earlier bytes
  // exactly, so no tail of the old .tmp is carried into the new index.
  ASSERT_TRUE(manager->update_index_file());
  EXPECT_EQ(ReadFile(IndexPath()), before);
  EXPECT_FALSE(fs::exists(IndexPath() + ".tmp"));

  // A link planted there is refused, and neither its target nor the index changes.
  const std::string elsewhere = IndexPath() + ".elsewhere";
  WriteFile(elsewhere, "kept");
  fs::create_symlink(elsewhere, IndexPath() + ".tmp");
  // Writing through a symlink would change the link's target, so update_index_file must fail here.
  EXPECT_FALSE(manager->update_index_file());
  EXPECT_EQ(ReadFile(elsewhere), "kept");
  EXPECT_EQ(ReadFile(IndexPath()), before);
}

TEST_F(SliceManagerTest, TheJudgeOfAnIndexInItsCheckOrder) {
  using Edit = std::function<void(nlohmann::json& record)>;
  // One load attempt; either edit may be null.
  struct Case {
    const char* name;
    Edit edit_record;                  // the recorded JSON, rewritten when given
    std::function<void()> edit_world;  // files, options, clock
    // probed_size and probed_md5 are what load_exist_slice is called with.
    int64_t probed_size;
    std::string probed_md5;
    shuttle::Result want;
    // When set, this text is searched for only in the log written during this case.
    const char* log = nullptr;
  };
  // This file lies outside the downloads folder, so remove_all in the loop keeps it, and the last
  // check proves no case wrote to it.
  const std::string other_file = Path("elsewhere/other.bin");
  // The cases run roughly in check order. The combined cases show precedence: size is checked
  // before URL, and URL before redirect.
  const Case cases[] = {
      {"accepted", nullptr, nullptr, 3000, "", shuttle::SUCCESSED},
      {"no index", nullptr, [&] { fs::remove(IndexPath()); }, 3000, "", shuttle::OPEN_INDEX_FILE_FAILED},
      {"first magic character", nullptr,
       [&] {
         std::string text = ReadFile(IndexPath());
         // Only the case of one magic character changes; the prefix match must be exact.
         text[0] = 's';
         WriteFile(IndexPath(), text);
       },
       3000, "", shuttle::INVALID_INDEX_FORMAT},
      {"last magic character", nullptr,
       [&] {
         std::string text = ReadFile(IndexPath());
         // The last magic character is changed, so the whole 29-character prefix is compared, not
         // just its start.
         text[28] = ']';
         WriteFile(IndexPath(), text);
       },
       3000, "", shuttle::INVALID_INDEX_FORMAT},
      {"shorter than the magic", nullptr, [&] { WriteFile(IndexPath(), std::string(kMagic).substr(0, 28)); }, 3000, "",
       shuttle::INVALID_INDEX_FORMAT},
      {"malformed JSON", nullptr,
       [&] {
         const std::string text = ReadFile(IndexPath());
         // Cutting the last 5 characters removes the JSON's closing brackets, so parsing fails.
         WriteFile(IndexPath(), text.substr(0, text.size() - 5));
       },
       3000, "", shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"a slice without capacity", [](nlohmann::json& r) { r["slices"][0].erase("capacity"); }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"a slice capacity as text", [](nlohmann::json& r) { r["slices"][1]["capacity"] = "500"; }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"no slices", [](nlohmann::json& r) { r.erase("slices"); }, nullptr, 3000, "", shuttle::INVALID_INDEX_FORMAT,
       "Load exist slice exception: "},
      {"a capacity past its range", [](nlohmann::json& r) { r["slices"][1]["capacity"] = 1001; }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"a negative capacity", [](nlohmann::json& r) { r["slices"][2]["capacity"] = -1; }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT},
      {"no file size", [](nlohmann::json& r) { r.erase("file_size"); }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"no URL", [](nlohmann::json& r) { r.erase("url"); }, nullptr, 3000, "", shuttle::INVALID_INDEX_FORMAT,
       "Load exist slice exception: "},
      {"no temporary file path", [](nlohmann::json& r) { r.erase("target_tmp_file_path"); }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"not an object", [](nlohmann::json& r) { r = nlohmann::json::array({1, 2}); }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: "},
      {"no update time while it is checked", [](nlohmann::json& r) { r.erase("update_time"); },
       [&] { options_.tmp_file_expired_time = 60; }, 3000, "", shuttle::INVALID_INDEX_FORMAT},
      {"aged past the expiry", nullptr,
       [&] {
         options_.tmp_file_expired_time = 60;
         // An age of 100 s against a 60 s expiry refuses the index as expired.
         clock_.Advance(100s);
       },
       3000, "", shuttle::TMP_FILE_EXPIRED},
      {"aged just to the expiry", nullptr,
       [&] {
         options_.tmp_file_expired_time = 60;
         // An age of exactly 60 s is accepted, so only an age greater than the expiry expires an
         // index.
         clock_.Advance(60s);
       },
       3000, "", shuttle::SUCCESSED},
      {"aged without an expiry", nullptr, [&] { clock_.Advance(100s); }, 3000, "", shuttle::SUCCESSED},
      {"size changed", nullptr, nullptr, 3001, "", shuttle::TMP_FILE_EXPIRED,
       "File size has changed, tmp file expired: 3000 -> 3001.\n"},
      {"content MD5 changed", [](nlohmann::json& r) { r["content_md5"] = "abc"; },
       [&] { options_.content_md5_check = true; }, 3000, "abd", shuttle::TMP_FILE_EXPIRED,
       "Content md5 has changed, tmp file expired: abc -> abd.\n"},
      {"content MD5 in another case", [](nlohmann::json& r) { r["content_md5"] = "abc"; },
       [&] { options_.content_md5_check = true; }, 3000, "ABC", shuttle::SUCCESSED},
      {"content MD5 changed, not checked", [](nlohmann::json& r) { r["content_md5"] = "abc"; }, nullptr, 3000, "abd",
       shuttle::SUCCESSED},
      {"temporary file missing", nullptr, [&] { fs::remove(TempPath()); }, 3000, "", shuttle::TMP_FILE_CANNOT_RW},
      {"temporary file unnamed", [](nlohmann::json& r) { r["target_tmp_file_path"] = ""; }, nullptr, 3000, "",
       shuttle::TMP_FILE_CANNOT_RW},
      {"temporary file elsewhere", [&](nlohmann::json& r) { r["target_tmp_file_path"] = other_file; },
       [&] { WriteFile(other_file, std::string(3000, 'o')); }, 3000, "", shuttle::TMP_FILE_CANNOT_RW,
       "Index names another temporary file: "},
      {"temporary file a link", nullptr,
       [&] {
         // The link's target has the right length, so only the link itself can cause the refusal.
         WriteFile(other_file, std::string(3000, 'o'));
         fs::remove(TempPath());
         fs::create_symlink(other_file, TempPath());
       },
       3000, "", shuttle::OPEN_TMP_FILE_FAILED},
      {"temporary file read-only", nullptr,
       [&] { fs::permissions(TempPath(), fs::perms::owner_write, fs::perm_options::remove); }, 3000, "",
       shuttle::TMP_FILE_CANNOT_RW},
      {"temporary file of another length", nullptr, [&] { fs::resize_file(TempPath(), 2999); }, 3000, "",
       shuttle::TMP_FILE_SIZE_ERROR},
      {"URL changed", nullptr, [&] { options_.url += "?v=2"; }, 3000, "", shuttle::URL_DIFFERENT},
      {"redirect changed", [](nlohmann::json& r) { r["redirect_url"] = "http://cdn.test/old"; }, nullptr, 3000, "",
       shuttle::REDIRECT_URL_DIFFERENT},
      {"redirect changed, not checked", [](nlohmann::json& r) { r["redirect_url"] = "http://cdn.test/old"; },
       [&] { options_.redirect_url_check = false; }, 3000, "", shuttle::SUCCESSED},
      {"size and URL changed: the size decides", nullptr, [&] { options_.url += "?v=2"; }, 2000, "",
       shuttle::TMP_FILE_EXPIRED},
      {"URL and redirect changed: the URL decides", [](nlohmann::json& r) { r["redirect_url"] = "http://x/"; },
       [&] { options_.url += "?v=2"; }, 3000, "", shuttle::URL_DIFFERENT},
      // The slices together must cover the file exactly; capacities that add up to the size are
      // not enough.
      {"overlapping slices adding up to the size",
       [](nlohmann::json& r) { r["slices"] = {Recorded(1, 0, 1999, 2000), Recorded(2, 1000, 1999, 1000)}; }, nullptr,
       3000, "", shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: slice 2 begins at 1000 instead of 2000"},
      {"a slice beginning inside the one before",
       [](nlohmann::json& r) { r["slices"][1]["begin"] = 900; }, nullptr, 3000, "", shuttle::INVALID_INDEX_FORMAT,
       "Load exist slice exception: slice 2 begins at 900 instead of 1000"},
      {"a hole between two slices", [](nlohmann::json& r) { r["slices"].erase(1); }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: slice 3 begins at 2000 instead of 1000"},
      {"no slice from byte 0", [](nlohmann::json& r) { r["slices"].erase(0); }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: slice 2 begins at 1000 instead of 0"},
      {"short of the last byte", [](nlohmann::json& r) { r["slices"][2]["end"] = 2998; }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: the slices cover 2999 bytes of 3000"},
      {"past the last byte", [](nlohmann::json& r) { r["slices"][2]["end"] = 3999; }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: the slices cover 4000 bytes of 3000"},
      {"an empty slice list", [](nlohmann::json& r) { r["slices"] = nlohmann::json::array(); }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: the slices cover 0 bytes of 3000"},
      {"an open end beside other slices", [](nlohmann::json& r) { r["slices"][2]["end"] = -1; }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: an open-ended slice must be the only one"},
      {"one open-ended slice holding more than the file",
       [](nlohmann::json& r) { r["slices"] = {Recorded(0, 0, -1, 3001)}; }, nullptr, 3000, "",
       shuttle::INVALID_INDEX_FORMAT, "Load exist slice exception: an open-ended slice must be the only one"},
      {"one open-ended slice", [](nlohmann::json& r) { r["slices"] = {Recorded(0, 0, -1, 1500)}; }, nullptr, 3000, "",
       shuttle::SUCCESSED},
      {"slices out of order that cover the file",
       [](nlohmann::json& r) { std::reverse(r["slices"].begin(), r["slices"].end()); }, nullptr, 3000, "",
       shuttle::SUCCESSED},
      // An index is read whole: one larger than any real index is refused before it is read.
      {"an index of 1 MiB", nullptr, [&] { PadIndexTo(1 << 20); }, 3000, "", shuttle::SUCCESSED},
      {"an index above 1 MiB", nullptr, [&] { PadIndexTo((1 << 20) + 1); }, 3000, "", shuttle::INVALID_INDEX_FORMAT,
       "Load exist slice exception: the index file is larger than any index (1048577 bytes)"},
      {"numbers as floats and an index as a bool",
       [](nlohmann::json& r) {
         // A bool index and float numbers are still accepted, so the loader converts these types
         // instead of rejecting them.
         r["slices"][0]["index"] = true;
         r["slices"][1]["capacity"] = 500.9;
         r["file_size"] = 3000.0;
       },
       nullptr, 3000, "", shuttle::SUCCESSED},
  };
  // Cases that append "?v=2" to the URL must not change the URL seen by later cases.
  const std::string url = options_.url;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty downloads folder, so PlanAndFill writes a fresh temporary
    // file and index.
    fs::remove_all(Path("downloads"));
    options_.url = url;
    // These are the defaults the cases assume: no expiry, MD5 not compared, redirect compared.
    options_.tmp_file_expired_time = -1;
    options_.content_md5_check = false;
    options_.redirect_url_check = true;
    PlanAndFill();
    if (c.edit_record) {
      nlohmann::json record = IndexRecord();
      c.edit_record(record);
      WriteIndexRecord(record);
    }
    if (c.edit_world) c.edit_world();
    // Recording the log's length keeps earlier cases' lines from matching this case's expected
    // text.
    const size_t log_before = Log().size();
    shuttle::SliceManager judge(options_, "");
    EXPECT_EQ(judge.load_exist_slice(c.probed_size, c.probed_md5), c.want);
    if (c.log) {
      EXPECT_NE(Log().find(c.log, log_before), std::string::npos) << Log().substr(log_before);
    }
    // A refused index leaves no slices behind; an accepted one leaves the loaded plan.
    EXPECT_EQ(judge.slices().empty(), c.want != shuttle::SUCCESSED);
  }
  // The file named by the refused index was neither written nor moved.
  EXPECT_EQ(ReadFile(other_file), std::string(3000, 'o'));
}

}  // namespace
