/*
 * Tests what stopping a slice does with the bytes in its cache and on disk, and how a start builds
 * its Range request from the bytes a slice already holds. HalfFedSecondSlice leaves the second
 * slice with 20 bytes on disk and 20 cached. Each case then sets a status and an unfinished-slice
 * policy, finishes the manager and checks the capacity, the file and the index. A second manager
 * then resumes from that index, which ties what stop kept to where the next request begins.
 */
#include <curl/curl.h>

#include <filesystem>
#include <memory>

#include "downloader/slice_manager.h"
#include "tests/downloader/download_fixture.h"

namespace {
using download_testing::ReadFile;

class SliceStop : public download_testing::PlannedDownloadTest {
 protected:
  // A fresh plan whose second slice has 20 bytes on disk and 20 in its cache.
  shuttle::Slice& HalfFedSecondSlice() {
    Plan();
    shuttle::Slice& slice = SliceAt(1);
    // With a 32-byte cache, the first 20 bytes are cached. The next 20 do not fit (40 > 32), so
    // the cached 20 go to disk and the new 20 are cached.
    EXPECT_EQ(slice.start(multi_, 32, -1), shuttle::SUCCESSED);
    EXPECT_TRUE(Feed(slice, 20));
    EXPECT_TRUE(Feed(slice, 20));
    EXPECT_EQ(slice.capacity(), 20);
    EXPECT_EQ(slice.disk_cache_used(), 20);
    return slice;
  }
};

// A downloading slice loses its bytes only under policy 0. A failed slice keeps them only under
// policy 2. Ended, completed, idle and starting slices keep them under policy 0.
TEST_F(SliceStop, UnfinishedDataIsKeptOrDiscardedByStatusAndPolicy) {
  struct Case {
    shuttle::SliceStatus status;
    int32_t policy;
    bool kept;
  } cases[] = {
      {shuttle::SLICE_DOWNLOADING, 0, false}, {shuttle::SLICE_DOWNLOADING, 1, true},
      {shuttle::SLICE_DOWNLOADING, 2, true},  {shuttle::SLICE_DOWNLOADING, -1, true},
      {shuttle::SLICE_FAILED, 0, false},      {shuttle::SLICE_FAILED, 1, false},
      {shuttle::SLICE_FAILED, 2, true},       {shuttle::SLICE_ENDED, 0, true},
      {shuttle::SLICE_COMPLETED, 0, true},    {shuttle::SLICE_IDLE, 0, true},
      {shuttle::SLICE_STARTING, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status) + ", policy " + std::to_string(c.policy));
    options_.unfinished_slice_policy = c.policy;
    shuttle::Slice& slice = HalfFedSecondSlice();
    slice.set_status(c.status);
    // Finishing stops every slice, writes the index, then finds the file incomplete.
    EXPECT_EQ(manager_->finish(multi_), shuttle::SLICE_DOWNLOAD_FAILED);
    EXPECT_EQ(slice.transfer(), nullptr);
    EXPECT_EQ(slice.disk_cache_used(), 0);
    EXPECT_EQ(slice.capacity(), c.kept ? 40 : 0);
    // When the bytes are discarded, the first 20 stay in the file but are no longer counted. The
    // cached 20 are never written, so zeros follow.
    EXPECT_EQ(ReadFile(TempPath()).substr(1000, 40), source_.substr(1000, c.kept ? 40 : 20) +
                                                         (c.kept ? "" : std::string(20, '\0')));
    const std::string recorded = c.kept ? R"({"begin":1000,"capacity":40,"end":1999,"index":2})"
                                        : R"({"begin":1000,"capacity":0,"end":1999,"index":2})";
    EXPECT_NE(ReadFile(IndexPath()).find(recorded), std::string::npos);

    // A later run resumes the slice where the index says, and requests the rest of its range.
    shuttle::SliceManager resumed(options_, "");
    ASSERT_EQ(resumed.load_exist_slice(3000, ""), shuttle::SUCCESSED);
    shuttle::Slice& again = *resumed.slices()[1];
    ASSERT_EQ(again.start(multi_, 0, -1), shuttle::SUCCESSED);
    // A kept slice requests from 1000 + 40 = 1040; a discarded one requests its whole range again.
    EXPECT_NE(Log().rfind(c.kept ? "Slice<2>, Range: 1040-1999.\n" : "Slice<2>, Range: 1000-1999.\n"),
              std::string::npos);
    again.stop(multi_);
  }
}

TEST_F(SliceStop, AWriteOutThatFallsShortIsTheStopsFailure) {
  // A temporary file that was never opened takes no bytes.
  auto closed = std::make_shared<shuttle::TargetFile>(TempPath());
  shuttle::Slice slice(options_, closed, options_.url, 7, 0, 999, 0);
  ASSERT_EQ(slice.start(multi_, 64, -1), shuttle::SUCCESSED);
  ASSERT_TRUE(slice.Receive(source_.data(), 20));
  slice.set_status(shuttle::SLICE_COMPLETED);
  EXPECT_EQ(slice.stop(multi_), shuttle::FLUSH_TMP_FILE_FAILED);
  EXPECT_NE(Log().find("Slice[7] flush to disk failed: 0/20.\n"), std::string::npos) << Log();
  // After the failed write-out, the cache is emptied and nothing is counted as on disk.
  EXPECT_EQ(slice.capacity(), 0);
  EXPECT_EQ(slice.disk_cache_used(), 0);
}

TEST_F(SliceStop, ATransferStartsFromItsKeptBytesAndTheRangeFormTellsAnOpenEnd) {
  Plan(-1);
  shuttle::Slice& open = SliceAt(0);
  ASSERT_TRUE(Feed(open, 1000));
  ASSERT_EQ(open.start(multi_, 0, 1000), shuttle::SUCCESSED);
  // The open-ended slice already holds 1000 bytes, so it requests from 1000, with INFINITE for its
  // end.
  EXPECT_NE(Log().find("Slice<0>, Range: 1000-INFINITE.\n"), std::string::npos) << Log();
  open.stop(multi_);

  // The last constructor argument, 4096, is the count of bytes already held, so the request starts
  // at 4096.
  shuttle::Slice bounded(options_, nullptr, options_.url, 4, 0, 10485759, 4096);
  ASSERT_EQ(bounded.start(multi_, 0, -1), shuttle::SUCCESSED);
  EXPECT_NE(Log().find("Slice<4>, Range: 4096-10485759.\n"), std::string::npos) << Log();
  bounded.stop(multi_);
}

TEST_F(SliceStop, AStartThatCannotJoinTheMultiHandleLeavesTheSliceFailed) {
  shuttle::Slice slice(options_, nullptr, options_.url, 9, 0, 99, 0);
  // A null multi handle makes adding the transfer fail.
  EXPECT_EQ(slice.start(nullptr, 16, -1), shuttle::ADD_CURL_HANDLE_FAILED);
  EXPECT_EQ(slice.status(), shuttle::SLICE_FAILED);
  EXPECT_EQ(slice.transfer(), nullptr);
  EXPECT_EQ(slice.failed_times(), 0);  // the run decides what a failed start counts
  EXPECT_NE(Log().find("curl_multi_add_handle failed: "), std::string::npos) << Log();
}

}  // namespace
