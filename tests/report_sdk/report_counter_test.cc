// The report counter handed out from blocks: where it starts, how seldom it writes its file and when
// it reserves ahead, a write that fails, bursts, killed processes, and counters of two processes
// sharing one file.
#include "report_sdk/report/utils/report_counter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/profile_string.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;
using testing_support::TempMachineRoot;

namespace report_sdk {

namespace {

constexpr char16_t kLock[] = u"TSignetLogId_TEST";

class ReportCounterTest : public testing::Test {
 protected:
  void WriteFile(const std::string& text) { std::ofstream(root_.DriveC() / "s.ini", std::ios::binary) << text; }
  WString Mark(const WString& file = u"C:\\s.ini") {
    return platform::GetPrivateProfileStringW(u"App.exe", u"logid", u"<none>", 64, file);
  }

  TempMachineRoot root_;
};

TEST_F(ReportCounterTest, StartsAboveWhatTheFileHolds) {
  struct Case {
    const char* file;  // nullptr: no file
    int64_t first;
    const char16_t* mark;
  };
  const Case cases[] = {
      {nullptr, 1, u"10"},
      {"[App.exe]\r\nlogid=41\r\n", 42, u"51"},
      {"[App.exe]\r\nlogid=\r\n", 1, u"10"},
      {"[App.exe]\r\nlogid=junk\r\n", 1, u"10"},
      {"[Other.exe]\r\nlogid=41\r\n", 1, u"10"},  // another executable's counter
  };
  for (const Case& c : cases) {
    std::filesystem::remove(root_.DriveC() / "s.ini");
    if (c.file) WriteFile(c.file);
    utils::ReportCounter counter(u"C:\\s.ini", u"App.exe", kLock, 10);
    EXPECT_EQ(counter.Next(), c.first) << (c.file ? c.file : "no file");
    EXPECT_EQ(Mark(), c.mark) << (c.file ? c.file : "no file");
  }
}

// Reservations made ahead, run when the test says: the jobs the counter scheduled, in order.
class HeldJobs {
 public:
  utils::ReportCounter::Scheduler Scheduler() {
    return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
  }
  size_t size() const { return jobs_.size(); }
  void RunAll() {
    std::vector<std::function<void()>> taken;
    taken.swap(jobs_);
    for (auto& job : taken) job();
  }

 private:
  std::vector<std::function<void()>> jobs_;
};

// The file is written once per block, the next block ahead of need once half the current one is
// used, and always holds a mark at or above every value handed out: a process killed at any point
// leaves a file the next one starts above.
TEST_F(ReportCounterTest, ReservesTheNextBlockAheadAtHalfABlock) {
  HeldJobs jobs;
  utils::ReportCounter counter(u"C:\\s.ini", u"App.exe", kLock, 4, jobs.Scheduler());
  EXPECT_EQ(counter.Next(), 1);
  EXPECT_EQ(Mark(), u"4") << "the first block is written before its first value";
  EXPECT_EQ(jobs.size(), 0u);
  EXPECT_EQ(counter.Next(), 2);
  ASSERT_EQ(jobs.size(), 1u) << "half the block used: the next one is scheduled";
  EXPECT_EQ(Mark(), u"4") << "not written by the reporting thread";
  jobs.RunAll();
  EXPECT_EQ(Mark(), u"8");
  for (int64_t expected = 3; expected <= 5; ++expected) EXPECT_EQ(counter.Next(), expected);
  EXPECT_EQ(Mark(), u"8") << "the block reserved ahead is used without a write";
  EXPECT_EQ(jobs.size(), 0u);

  // The helper is late: the reporting thread runs dry and reserves itself; the late job then
  // finds its work taken over and writes nothing.
  EXPECT_EQ(counter.Next(), 6);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(counter.Next(), 7);
  EXPECT_EQ(counter.Next(), 8);
  EXPECT_EQ(Mark(), u"8");
  EXPECT_EQ(counter.Next(), 9);
  EXPECT_EQ(Mark(), u"12");
  jobs.RunAll();
  EXPECT_EQ(Mark(), u"12");

  // Another writer moved the mark meanwhile: the block reserved ahead starts above it, and the
  // values of the block in hand come first.
  EXPECT_EQ(counter.Next(), 10);
  ASSERT_EQ(jobs.size(), 1u);
  WriteFile("[App.exe]\r\nlogid=100\r\n");
  jobs.RunAll();
  EXPECT_EQ(Mark(), u"104");
  EXPECT_EQ(counter.Next(), 11);
  EXPECT_EQ(counter.Next(), 12);
  EXPECT_EQ(counter.Next(), 101);

  utils::ReportCounter restarted(u"C:\\s.ini", u"App.exe", kLock, 4, jobs.Scheduler());
  EXPECT_EQ(restarted.Next(), 105);
}

// A reservation ahead that cannot be written leaves the mark as it was: no value goes past it
// until a write holds, and the reporting thread tries again when it runs dry.
TEST_F(ReportCounterTest, AFailedReservationAheadHandsOutNothingBeyondTheMark) {
  HeldJobs jobs;
  utils::ReportCounter counter(u"C:\\s.ini", u"App.exe", kLock, 4, jobs.Scheduler());
  EXPECT_EQ(counter.Next(), 1);
  EXPECT_EQ(counter.Next(), 2);
  ASSERT_EQ(jobs.size(), 1u);
  const std::filesystem::path file = root_.DriveC() / "s.ini";
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  jobs.RunAll();
  EXPECT_EQ(Mark(), u"4");
  EXPECT_EQ(counter.Next(), 3);
  ASSERT_EQ(jobs.size(), 1u) << "scheduled again";
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_EQ(counter.Next(), 4);
  EXPECT_EQ(counter.Next(), 5) << "dry: reserved on the reporting thread";
  EXPECT_EQ(Mark(), u"8");
  jobs.RunAll();
  EXPECT_EQ(Mark(), u"8") << "the late job found its work done";
}

// Bursts far larger than a block, from several threads, with the counter's own helper: every
// value once, each thread's values rising, none above the mark, and nothing skipped in one process.
TEST_F(ReportCounterTest, ABurstLargerThanABlockGetsDistinctRisingValues) {
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  utils::ReportCounter counter(u"C:\\s.ini", u"App.exe", kLock, 8);
  std::vector<std::vector<int64_t>> values(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter, &mine = values[static_cast<size_t>(t)]] {
      for (int i = 0; i < kEach; ++i) mine.push_back(counter.Next());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const std::vector<int64_t>& mine : values) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()) &&
                std::adjacent_find(mine.begin(), mine.end()) == mine.end());
    all.insert(mine.begin(), mine.end());
  }
  ASSERT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), int64_t{kThreads * kEach});
  EXPECT_GE(std::stoll(platform::Utf16ToUtf8(Mark())), *all.rbegin());
}

// Processes killed by SIGKILL at many points, most of them inside a reservation (a block of 2 is
// written every other value): the next process starts above every value any of them handed out.
TEST_F(ReportCounterTest, AProcessKilledAtAnyPointLeavesNoValueToRepeat) {
  int64_t highest = 0;
  for (int round = 0; round < 16; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      utils::ReportCounter counter(u"C:\\s.ini", u"App.exe", kLock, 2);
      for (;;) {
        const int64_t value = counter.Next();
        if (::write(fds[1], &value, sizeof value) != sizeof value) ::_exit(1);
      }
    }
    ::close(fds[1]);
    // Killed after a number of values that differs from round to round.
    const int before_kill = 1 + (round * 7) % 23;
    int64_t value = 0;
    int read_values = 0;
    bool killed = false;
    while (::read(fds[0], &value, sizeof value) == sizeof value) {
      EXPECT_GT(value, highest) << "round " << round << ": a value came again or went back";
      highest = std::max(highest, value);
      if (++read_values == before_kill && !killed) {
        ::kill(child, SIGKILL);
        killed = true;
      }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
  }
  utils::ReportCounter after(u"C:\\s.ini", u"App.exe", kLock, 2);
  EXPECT_GT(after.Next(), highest);
}

// A mark that cannot be written is tried again at the next value; the values go on meanwhile.
TEST_F(ReportCounterTest, AFailedWriteIsTriedAgainAndValuesStillRise) {
  const WString file = u"C:\\later\\s.ini";
  utils::ReportCounter counter(file, u"App.exe", kLock, 10);
  EXPECT_EQ(counter.Next(), 1);
  EXPECT_EQ(counter.Next(), 2);
  EXPECT_FALSE(std::filesystem::exists(root_.DriveC() / "later"));
  std::filesystem::create_directory(root_.DriveC() / "later");
  EXPECT_EQ(counter.Next(), 3);
  EXPECT_EQ(Mark(file), u"12");
}

TEST_F(ReportCounterTest, WithoutAFileTheCounterLivesInMemory) {
  auto entries = [] {
    std::set<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path())) {
      names.insert(entry.path());
    }
    return names;
  };
  const auto before = entries();
  utils::ReportCounter counter(u"", u"App.exe", kLock, 10);
  for (int64_t expected = 1; expected <= 25; ++expected) EXPECT_EQ(counter.Next(), expected);
  EXPECT_EQ(entries(), before) << "nothing written in the working folder";
}

// Two counters on one file, as two processes of the same executable have them, taking blocks in
// turn from two threads: no value comes twice.
TEST_F(ReportCounterTest, CountersSharingAFileNeverHandOutTheSameValue) {
  constexpr int kEach = 400;
  utils::ReportCounter first(u"C:\\s.ini", u"App.exe", kLock, 7);
  utils::ReportCounter second(u"C:\\s.ini", u"App.exe", kLock, 7);
  std::vector<int64_t> a, b;
  std::thread one([&] {
    for (int i = 0; i < kEach; ++i) a.push_back(first.Next());
  });
  std::thread two([&] {
    for (int i = 0; i < kEach; ++i) b.push_back(second.Next());
  });
  one.join();
  two.join();
  std::set<int64_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), size_t{2 * kEach});
  EXPECT_GE(std::stoll(platform::Utf16ToUtf8(Mark())), *all.rbegin()) << "the mark covers every value";
}

}  // namespace

}  // namespace report_sdk
