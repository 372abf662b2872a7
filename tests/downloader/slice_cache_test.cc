#include <curl/curl.h>

#include <memory>

#include "downloader/slice_manager.h"
#include "tests/downloader/download_fixture.h"

namespace {
using download_testing::ReadFile;

using SliceCache = download_testing::PlannedDownloadTest;

TEST_F(SliceCache, BlocksSmallerEqualAndLargerThanTheCacheLandAtBeginPlusCapacity) {
  struct Step {
    int64_t block;
    int64_t capacity;  // on disk after the block
    int64_t cached;
  };
  struct Case {
    const char* name;
    int64_t cache;
    std::vector<Step> steps;
  } cases[] = {
      {"cache of 64",
       64,
       {
           {10, 0, 10},    // smaller: cached
           {54, 0, 64},    // fills the cache exactly
           {64, 64, 64},   // equal to the cache: the full cache goes out, the block is cached
           {100, 228, 0},  // larger: the cache goes out, then the block straight to disk
           {30, 228, 30},
           {742, 1000, 0},  // the rest of the range, larger than the cache
       }},
      {"no cache", 0, {{10, 10, 0}, {64, 74, 0}, {926, 1000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan();
    shuttle::Slice& slice = SliceAt(1);
    ASSERT_EQ(slice.start(multi_, c.cache, -1), shuttle::SUCCESSED);
    EXPECT_EQ(slice.status(), shuttle::SLICE_DOWNLOADING);
    for (const Step& step : c.steps) {
      ASSERT_TRUE(Feed(slice, step.block)) << step.block;
      EXPECT_EQ(slice.capacity(), step.capacity) << step.block;
      EXPECT_EQ(slice.disk_cache_used(), step.cached) << step.block;
    }
    EXPECT_TRUE(slice.is_full());
    const std::string file = ReadFile(TempPath());
    EXPECT_EQ(file.substr(1000, 1000), source_.substr(1000, 1000));
    EXPECT_EQ(file.substr(0, 1000), std::string(1000, '\0'));  // the neighbours are untouched
    EXPECT_EQ(file.substr(2000), std::string(1000, '\0'));
  }
}

TEST_F(SliceCache, ACacheWrittenOutByTheTenSecondFlushCountsAsOnDisk) {
  Plan();
  shuttle::Slice& slice = SliceAt(0);
  ASSERT_EQ(slice.start(multi_, 4096, -1), shuttle::SUCCESSED);
  ASSERT_TRUE(Feed(slice, 700));
  EXPECT_EQ(slice.capacity(), 0);
  ASSERT_TRUE(manager_->flush_all_slices());
  EXPECT_EQ(slice.capacity(), 700);
  EXPECT_EQ(slice.disk_cache_used(), 0);
  EXPECT_EQ(ReadFile(TempPath()).substr(0, 700), source_.substr(0, 700));
  ASSERT_TRUE(manager_->update_index_file());
  EXPECT_NE(ReadFile(IndexPath()).find(R"({"begin":0,"capacity":700,"end":999,"index":1})"), std::string::npos);
}

TEST_F(SliceCache, ASliceNeverWritesPastItsRange) {
  for (int64_t cache : {0, 64, 4096}) {
    SCOPED_TRACE(cache);
    Plan();
    // The first slice is full; a server that ignores the second one's range sends the whole file.
    ASSERT_TRUE(Feed(SliceAt(0), 1000));
    shuttle::Slice& slice = SliceAt(1);
    ASSERT_EQ(slice.start(multi_, cache, -1), shuttle::SUCCESSED);
    ASSERT_TRUE(Feed(slice, 990));
    EXPECT_FALSE(slice.Receive(source_.data(), 20));    // 10 bytes too many: refused whole
    EXPECT_FALSE(slice.Receive(source_.data(), 3000));  // the whole file
    EXPECT_EQ(slice.bytes_held(), 990);
    ASSERT_TRUE(slice.WriteOut());
    const std::string file = ReadFile(TempPath());
    EXPECT_EQ(file.substr(0, 1990), source_.substr(0, 1990));
    EXPECT_EQ(file.substr(1990), std::string(1010, '\0'));
  }
  EXPECT_NE(Log().find("Slice<2> received more than its range holds, refused: 20 bytes.\n"), std::string::npos);
}

TEST_F(SliceCache, AnOpenEndedSliceTakesWhatComes) {
  Plan(-1);
  shuttle::Slice& slice = SliceAt(0);
  ASSERT_EQ(slice.start(multi_, 100, -1), shuttle::SUCCESSED);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(Feed(slice, 100));
  EXPECT_FALSE(slice.is_full());
  slice.set_status(shuttle::SLICE_ENDED);
  EXPECT_EQ(slice.stop(multi_), shuttle::SUCCESSED);
  EXPECT_EQ(slice.capacity(), 3000);
  EXPECT_EQ(ReadFile(TempPath()), source_);
}

TEST_F(SliceCache, WithoutATemporaryFileBytesAreRefused) {
  shuttle::Slice orphan(options_, nullptr, options_.url, 1, 0, 999, 0);
  EXPECT_TRUE(orphan.Receive(source_.data(), 0));  // nothing to take is always taken
  EXPECT_FALSE(orphan.Receive(source_.data(), 10));
  EXPECT_EQ(orphan.capacity(), 0);
}

}  // namespace
