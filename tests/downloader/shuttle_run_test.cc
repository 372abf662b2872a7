// Whole runs against the stand-in's package host: a large file over many connections, pause and
// resume, the ten-second write of caches and index, a clean stop, and a resume after a kill.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "tests/downloader/package_host_fixture.h"
#include "tests/support/child_process.h"

namespace download_testing {
namespace {

using shuttle::Result;

constexpr int64_t kSlice = 64 * 1024;
constexpr auto kPatience = std::chrono::seconds(60);

// Polls `ready` (real time) until it holds or the patience runs out.
template <typename Ready>
bool WaitUntil(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Slices of the index whose bytes were partly written: 0 < capacity < length.
int PartlyWritten(const nlohmann::json& index) {
  int count = 0;
  if (!index.is_object()) return 0;
  for (const nlohmann::json& slice : index["slices"]) {
    const int64_t length = slice["end"].get<int64_t>() - slice["begin"].get<int64_t>() + 1;
    const int64_t capacity = slice["capacity"].get<int64_t>();
    if (capacity > 0 && capacity < length) ++count;
  }
  return count;
}

TEST_F(PackageHostTest, HundredMebibytesOverEightConnections) {
  AddPackage("big.bin", static_cast<size_t>(100 * kMiB), 3);
  auto shuttle = MakeShuttle();
  shuttle->options().thread_num = 8;
  shuttle->options().hash_type = 3;
  shuttle->options().hash_value = Sha256(Packages() / "big.bin");
  EXPECT_EQ(Download(*shuttle, server_.PackageUrl("/pkg/big.bin"), WindowsTarget("big.bin")), shuttle::SUCCESSED)
      << Log();
  EXPECT_EQ(result_calls_, 1);
  EXPECT_EQ(Sha256(HostTarget("big.bin")), shuttle->options().hash_value);
  EXPECT_FALSE(std::filesystem::exists(HostTarget("big.bin").string() + ".shuttle"));
  EXPECT_FALSE(std::filesystem::exists(HostTarget("big.bin").string() + ".segindex"));

  // One HEAD, then ten slices of 10 MiB in order, never more than eight at once.
  EXPECT_EQ(Served("HEAD").size(), 1u);
  std::vector<std::string> expected;
  for (int64_t begin = 0; begin < 100 * kMiB; begin += 10 * kMiB) {
    expected.push_back("bytes=" + std::to_string(begin) + "-" + std::to_string(begin + 10 * kMiB - 1));
  }
  std::vector<std::string> ranges = RangesServed();
  std::sort(ranges.begin(), ranges.end(), [](const std::string& a, const std::string& b) {
    return std::stoll(a.substr(6)) < std::stoll(b.substr(6));
  });
  EXPECT_EQ(ranges, expected);
  const nlohmann::json stats = server_.PackageStats();
  EXPECT_LE(stats["max_in_progress"].get<int>(), 8);
  EXPECT_LE(stats["connections"].get<int>(), 9);  // the HEAD's connection may not be reused
  EXPECT_EQ(stats["bytes"].get<int64_t>(), 100 * kMiB);
}

// Progress reports as they come, for waiting on the next ones.
class ProgressLog {
 public:
  void Add(int64_t downloaded) {
    std::lock_guard<std::mutex> hold(mutex_);
    reports_.push_back(downloaded);
    arrived_.notify_all();
  }
  // Waits for `count` reports after the ones seen so far; their values.
  std::vector<int64_t> Next(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    const size_t from = reports_.size();
    arrived_.wait_for(hold, kPatience, [&] { return reports_.size() >= from + count; });
    return std::vector<int64_t>(reports_.begin() + static_cast<ptrdiff_t>(from), reports_.end());
  }
  // Waits until some report counts downloaded bytes.
  bool SomeBytes() {
    std::unique_lock<std::mutex> hold(mutex_);
    return arrived_.wait_for(hold, kPatience, [&] {
      return std::any_of(reports_.begin(), reports_.end(), [](int64_t bytes) { return bytes > 0; });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<int64_t> reports_;
};

TEST_F(PackageHostTest, PauseHoldsTheByteCountAndResumeCompletes) {
  const std::string content = AddPackage("slow.bin", 1024 * 1024);
  ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/slow.bin"}, {"rate", 128 * 1024}}));
  auto shuttle = MakeShuttle();
  shuttle->options().thread_num = 4;
  shuttle->options().slice_policy = 2;
  shuttle->options().slice_policy_value = 4;
  ProgressLog progress;
  std::vector<int64_t> speeds;
  std::mutex speeds_mutex;
  std::shared_future<Result> done = shuttle->start(
      server_.PackageUrl("/pkg/slow.bin"), WindowsTarget("slow.bin"), nullptr,
      [&](int64_t, int64_t downloaded) { progress.Add(downloaded); },
      [&](int64_t speed) {
        std::lock_guard<std::mutex> hold(speeds_mutex);
        speeds.push_back(speed);
      });
  // Bytes the host sent may still sit unread in the socket at the pause; wait for counted ones.
  ASSERT_TRUE(progress.SomeBytes());
  ASSERT_TRUE(WaitUntil([&] { return shuttle->pause(), shuttle->state() == shuttle::PAUSED; }));

  progress.Next(2);  // what was in flight at the pause has landed
  const std::vector<int64_t> held = progress.Next(3);
  ASSERT_EQ(held.size(), 3u);
  EXPECT_GT(held[0], 0);
  EXPECT_LT(held[0], static_cast<int64_t>(content.size()));
  EXPECT_EQ(held[1], held[0]);
  EXPECT_EQ(held[2], held[0]);
  {
    std::lock_guard<std::mutex> hold(speeds_mutex);
    ASSERT_FALSE(speeds.empty());
    EXPECT_EQ(speeds.back(), 0);
  }

  shuttle->resume();
  EXPECT_EQ(shuttle->state(), shuttle::DOWNLOADING);
  EXPECT_EQ(Wait(done), shuttle::SUCCESSED) << Log();
  EXPECT_TRUE(ReadFile(HostTarget("slow.bin")) == content);
  // The same four ranges, each asked once: resume drove the transfers the pause held.
  EXPECT_EQ(RangesServed().size(), 4u);
}

// The caches and the index reach the disk every ten seconds of the process clock, and a stop
// leaves the index as the policy for unfinished data says.
struct StopCase {
  int32_t unfinished_slice_policy;
  bool keeps_partial_slices;
};

class StopPolicyTest : public PackageHostTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopPolicyTest, FlushEveryTenSecondsThenStop) {
  AddPackage("slow.bin", static_cast<size_t>(4 * kSlice));
  ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/slow.bin"}, {"rate", 16 * 1024}}));
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  auto shuttle = MakeShuttle();
  shuttle->options().thread_num = 4;
  shuttle->options().slice_policy = 1;
  shuttle->options().slice_policy_value = kSlice;
  shuttle->options().unfinished_slice_policy = GetParam().unfinished_slice_policy;
  const std::filesystem::path index = HostTarget("slow.bin").string() + ".segindex";
  std::shared_future<Result> done =
      shuttle->start(server_.PackageUrl("/pkg/slow.bin"), WindowsTarget("slow.bin"), nullptr, nullptr, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return server_.PackageStats().value("bytes", 0) > 0; }));
  // Received bytes sit in the caches until the clock says ten seconds have passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(PartlyWritten(ReadIndex(index)), 0);
  clock.Advance(std::chrono::seconds(10));
  ASSERT_TRUE(WaitUntil([&] { return PartlyWritten(ReadIndex(index)) > 0; })) << Log();

  shuttle->stop();
  EXPECT_EQ(Wait(done), shuttle::CANCELED) << Log();
  EXPECT_FALSE(std::filesystem::exists(HostTarget("slow.bin")));
  const nlohmann::json left = ReadIndex(index);
  ASSERT_TRUE(left.is_object());
  if (GetParam().keeps_partial_slices) {
    EXPECT_GT(PartlyWritten(left), 0);
  } else {
    EXPECT_EQ(PartlyWritten(left), 0);
    for (const nlohmann::json& slice : left["slices"]) EXPECT_EQ(slice["capacity"].get<int64_t>(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, StopPolicyTest,
                         ::testing::Values(StopCase{0, false}, StopCase{2, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return "Policy" + std::to_string(info.param.unfinished_slice_policy);
                         });

TEST_F(PackageHostTest, KilledRunResumesFromTheRecordedCapacity) {
  const std::string content = AddPackage("slow.bin", static_cast<size_t>(4 * kSlice));
  ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/slow.bin"}, {"rate", 16 * 1024}}));
  const std::string url = server_.PackageUrl("/pkg/slow.bin");
  const std::filesystem::path index = HostTarget("slow.bin").string() + ".segindex";

  // The first run goes on in a child whose clock passes ten seconds every 100 ms, so the index is
  // rewritten often; the child is killed once a slice is recorded part-way.
  auto child = testing_support::ChildProcess::Fork([&](int) {
    base::FakeClock clock;
    base::ScopedClockOverride use(clock);
    shuttle::Shuttle shuttle;
    shuttle.options().thread_num = 4;
    shuttle.options().slice_policy = 1;
    shuttle.options().slice_policy_value = kSlice;
    std::shared_future<Result> done = shuttle.start(url, WindowsTarget("slow.bin"), nullptr, nullptr, nullptr);
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      clock.Advance(std::chrono::seconds(10));
    }
    return static_cast<int>(done.get());
  });
  ASSERT_TRUE(child);
  ASSERT_TRUE(WaitUntil([&] { return PartlyWritten(ReadIndex(index)) > 0; }));
  child->Kill(SIGKILL);
  EXPECT_EQ(child->Wait(30000), 128 + SIGKILL);

  const nlohmann::json recorded = ReadIndex(index);
  ASSERT_TRUE(recorded.is_object());
  ASSERT_GT(PartlyWritten(recorded), 0);
  std::vector<std::string> expected;
  for (const nlohmann::json& slice : recorded["slices"]) {
    const int64_t begin = slice["begin"].get<int64_t>();
    const int64_t end = slice["end"].get<int64_t>();
    const int64_t capacity = slice["capacity"].get<int64_t>();
    if (capacity < end - begin + 1) {
      expected.push_back("bytes=" + std::to_string(begin + capacity) + "-" + std::to_string(end));
    }
  }
  ASSERT_TRUE(server_.PackageControl({{"reset", true}}));

  auto shuttle = MakeShuttle();
  shuttle->options().thread_num = 4;
  shuttle->options().slice_policy = 1;
  shuttle->options().slice_policy_value = kSlice;
  EXPECT_EQ(Download(*shuttle, url, WindowsTarget("slow.bin")), shuttle::SUCCESSED) << Log();
  EXPECT_NE(Log().find("Load exist slice success.\n"), std::string::npos);
  std::vector<std::string> ranges = RangesServed();
  std::sort(ranges.begin(), ranges.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ranges, expected);
  EXPECT_TRUE(ReadFile(HostTarget("slow.bin")) == content);
  EXPECT_FALSE(std::filesystem::exists(index));
}

}  // namespace
}  // namespace download_testing
