// How a run's slices write: straight to the file with the cache only counting, the index rewritten
// off the transfer thread, and the file-information request's connection kept for the slices.
#include <curl/curl.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "downloader/index_writer.h"
#include "downloader/slice_manager.h"
#include "tests/downloader/download_fixture.h"
#include "tests/downloader/package_host_fixture.h"

namespace download_testing {
namespace {

using WriteThrough = PlannedDownloadTest;

// The counters move exactly as with the memory cache, but every byte is in the file at once.
TEST_F(WriteThrough, CountsLikeTheCacheWhileEveryByteIsInTheFileAtOnce) {
  struct Step {
    int64_t block;
    int64_t capacity;
    int64_t cached;
  };
  struct Case {
    const char* name;
    int64_t cache;
    std::vector<Step> steps;
  } cases[] = {
      {"cache of 64",
       64,
       {{10, 0, 10}, {54, 0, 64}, {64, 64, 64}, {100, 228, 0}, {30, 228, 30}, {742, 1000, 0}}},
      {"no cache", 0, {{10, 10, 0}, {64, 74, 0}, {926, 1000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan();
    manager_->WriteThrough();
    shuttle::Slice& slice = SliceAt(1);
    ASSERT_EQ(slice.start(multi_, c.cache, -1), shuttle::SUCCESSED);
    for (const Step& step : c.steps) {
      const int64_t fed_before = slice.bytes_held();
      ASSERT_TRUE(Feed(slice, step.block)) << step.block;
      EXPECT_EQ(slice.capacity(), step.capacity) << step.block;
      EXPECT_EQ(slice.disk_cache_used(), step.cached) << step.block;
      EXPECT_EQ(ReadFile(TempPath()).substr(1000, static_cast<size_t>(fed_before + step.block)),
                source_.substr(1000, static_cast<size_t>(fed_before + step.block)));
    }
    EXPECT_TRUE(slice.is_full());
    const std::string file = ReadFile(TempPath());
    EXPECT_EQ(file.substr(0, 1000), std::string(1000, '\0'));  // the neighbours are untouched
    EXPECT_EQ(file.substr(2000), std::string(1000, '\0'));
  }
}

TEST_F(WriteThrough, StopCountsOrDropsTheCachedBytesByPolicy) {
  for (int32_t policy : {0, 2}) {
    SCOPED_TRACE(policy);
    options_.unfinished_slice_policy = policy;
    Plan();
    manager_->WriteThrough();
    shuttle::Slice& slice = SliceAt(1);
    ASSERT_EQ(slice.start(multi_, 32, -1), shuttle::SUCCESSED);
    ASSERT_TRUE(Feed(slice, 20));
    ASSERT_TRUE(Feed(slice, 20));  // the first 20 count as written out, 20 are cached
    EXPECT_EQ(manager_->finish(multi_), shuttle::SLICE_DOWNLOAD_FAILED);
    EXPECT_EQ(slice.disk_cache_used(), 0);
    EXPECT_EQ(slice.capacity(), policy == 0 ? 0 : 40);
    const std::string recorded = policy == 0 ? R"({"begin":1000,"capacity":0,"end":1999,"index":2})"
                                             : R"({"begin":1000,"capacity":40,"end":1999,"index":2})";
    EXPECT_NE(ReadFile(IndexPath()).find(recorded), std::string::npos) << ReadFile(IndexPath());
  }
}

TEST_F(WriteThrough, AWriteThatFallsShortRefusesTheBlock) {
  auto closed = std::make_shared<shuttle::TargetFile>(TempPath());
  for (int64_t cache : {0, 64}) {
    shuttle::Slice slice(options_, closed, options_.url, 7, 0, 999, 0);
    slice.WriteThrough();
    ASSERT_EQ(slice.start(multi_, cache, -1), shuttle::SUCCESSED);
    EXPECT_FALSE(slice.Receive(source_.data(), 20));
    EXPECT_EQ(slice.bytes_held(), 0);
    slice.stop(multi_);
  }
  // Logged as for a block written straight to disk beside a cache; without a cache, not at all.
  const std::string log = Log();
  const size_t first = log.find("Warning: only write a part of buffer to file: 0/20.\n");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Warning: only write a part of buffer", first + 1), std::string::npos) << log;
}

TEST_F(WriteThrough, TheIndexFollowsTheWritesFromItsOwnThread) {
  Plan();
  manager_->WriteThrough();
  shuttle::Slice& slice = SliceAt(0);
  ASSERT_EQ(slice.start(multi_, 100, -1), shuttle::SUCCESSED);
  ASSERT_TRUE(Feed(slice, 100));
  ASSERT_TRUE(Feed(slice, 50));  // the cache would be full: its 100 bytes count as on disk
  const std::string recorded = R"({"begin":0,"capacity":100,"end":999,"index":1})";
  for (int wait = 0; wait < 3000 && ReadFile(IndexPath()).find(recorded) == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(ReadFile(IndexPath()).find(recorded), std::string::npos) << ReadFile(IndexPath());
}

// Rewrites owed while one is under way fold into one more; the last owed one is never lost.
TEST(IndexWriter, OwedRewritesFoldTogetherAndTheLastIsDoneBeforeItEnds) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  {
    shuttle::IndexWriter writer([&] {
      std::unique_lock<std::mutex> hold(mutex);
      ++started;
      changed.notify_all();
      changed.wait(hold, [&] { return release; });
    });
    writer.OweIndex();
    {
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [&] { return started == 1; });
    }
    for (int i = 0; i < 100; ++i) writer.OweIndex();
    {
      std::lock_guard<std::mutex> hold(mutex);
      release = true;
    }
    changed.notify_all();
  }
  EXPECT_EQ(started, 2);
}

TEST(IndexWriter, NothingOwedNothingWritten) {
  int rewrites = 0;
  { shuttle::IndexWriter writer([&] { ++rewrites; }); }
  EXPECT_EQ(rewrites, 0);
}

TEST_F(PackageHostTest, TheFirstSliceGoesOnOverTheInformationRequestsConnection) {
  AddPackage("one.bin", 64 * 1024);
  auto shuttle = MakeShuttle();
  shuttle->options().thread_num = 1;
  ASSERT_EQ(Download(*shuttle, server_.PackageUrl("/pkg/one.bin"), WindowsTarget("one.bin")), shuttle::SUCCESSED)
      << Log();
  const nlohmann::json stats = server_.PackageStats();
  EXPECT_EQ(Served("HEAD").size(), 1u);
  EXPECT_EQ(Served("GET").size(), 1u);
  EXPECT_EQ(stats.value("connections", 0), 1) << stats.dump();
}

}  // namespace
}  // namespace download_testing
