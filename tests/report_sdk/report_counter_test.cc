// The report counter handed out from blocks: where it starts, how seldom it writes its file, a write
// that fails, and counters of two processes sharing one file.
#include "report_sdk/report/utils/report_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/profile_string.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;
using testing_support::TempMachineRoot;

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

// The file is written when a block begins, not per value, and always holds a mark at or above
// every value handed out: a process killed at any point leaves a file the next one starts above.
TEST_F(ReportCounterTest, WritesTheMarkOncePerBlock) {
  utils::ReportCounter counter(u"C:\\s.ini", u"App.exe", kLock, 3);
  const std::vector<std::u16string> marks = {u"3", u"3", u"3", u"6", u"6", u"6", u"9"};
  for (size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(counter.Next(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(Mark(), marks[i]) << "after value " << i + 1;
  }
  // Another writer moved the mark meanwhile: the next block starts above it.
  WriteFile("[App.exe]\r\nlogid=100\r\n");
  EXPECT_EQ(counter.Next(), 8) << "inside the block this process holds";
  EXPECT_EQ(counter.Next(), 9);
  EXPECT_EQ(counter.Next(), 101);
  EXPECT_EQ(Mark(), u"103");

  utils::ReportCounter restarted(u"C:\\s.ini", u"App.exe", kLock, 3);
  EXPECT_EQ(restarted.Next(), 104);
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
