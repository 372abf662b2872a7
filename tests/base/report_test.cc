/*
 * Tests for Report, AppendEventLog and the pluggable ReportSink, each run against a fresh
 * TempMachineRoot. A test may turn the event log on with EnableEventLog, then report events and
 * read the log back with ReadEventLog. The tests check several rules. With no sink and no setting
 * nothing is written. Each event becomes one whole JSON line, even when many threads or two
 * processes write at once. A sink can be plugged and unplugged, and its exceptions stay inside
 * Report. The log path must stay inside the machine root, also when symbolic links lie on the way.
 */
#include "base/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/event_log.h"
#include "tests/support/child_process.h"
#include "tests/support/event_log.h"
#include "tests/support/temp_machine_root.h"

namespace base {

namespace {
namespace fs = std::filesystem;
using testing_support::EnableEventLog;
using testing_support::ReadEventLog;
using testing_support::TempMachineRoot;

// Collects every path below dir, recursively, so a test can compare the tree before and after and
// see that nothing was created.
std::set<fs::path> FilesUnder(const fs::path& dir) {
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) files.insert(entry.path());
  return files;
}

// Uses system_clock, the same epoch-based wall clock as the time_ms stamped on logged events, so
// the thread test can bound each stamp between a reading before and after.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// With neither a sink plugged nor the event_log setting, Report must do nothing: AppendEventLog
// returns false and the root's file set stays unchanged.
TEST(ReportDoor, WithoutSinkOrSettingEventsGoNowhere) {
  TempMachineRoot root;
  const auto before = FilesUnder(root.dir());
  base::Report("installer_stage", {{"state", "1"}});
  EXPECT_FALSE(base::AppendEventLog("installer_stage", {}));
  EXPECT_EQ(FilesUnder(root.dir()), before);
  EXPECT_TRUE(ReadEventLog().empty());
}

TEST(ReportDoor, TheEventLogGetsOneWholeJsonLinePerEventFromEveryThread) {
  TempMachineRoot root;
  EnableEventLog(root);
  // Mixes a quote, a backslash, a newline, braces and multibyte UTF-8 so that any JSON escaping
  // slip or split on newline would corrupt a line and fail the round trip.
  const std::string awkward = "quote\" back\\slash\nnew line {braces} \xE5\xAE\x89";
  const long long start_ms = NowMs();
  // 8 threads of 100 events each, so 800 lines are expected.
  constexpr int kThreads = 8, kEvents = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &awkward] {
      for (int i = 0; i < kEvents; ++i) {
        // Thread number and sequence let the reader check per-thread order; "a\xFF" "b" is split
        // into two literals so the hex escape ends at FF instead of swallowing the b.
        base::Report("disk_confirm", {{"thread", std::to_string(t)},
                                      {"seq", std::to_string(i)},
                                      {"text", awkward},
                                      {"not_utf8", "a\xFF" "b"}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const long long end_ms = NowMs();

  const auto events = ReadEventLog();
  ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kEvents));
  // Maps each thread id to the seq expected next; operator[] starts a new thread at 0, so each
  // thread's events must appear as 0, 1, 2 and so on, however the threads interleave between
  // lines.
  std::map<std::string, int> next;
  for (const auto& event : events) {
    EXPECT_EQ(event.event, "disk_confirm");
    ASSERT_EQ(event.params.size(), 4u);
    EXPECT_EQ(event.params.at("text"), awkward);
    EXPECT_EQ(event.params.at("not_utf8"), "a\xEF\xBF\xBD" "b") << "bytes that are not UTF-8 become U+FFFD";
    EXPECT_EQ(std::stoi(event.params.at("seq")), next[event.params.at("thread")]++);
    // Each stamp must lie between the readings taken before the threads started and after they
    // joined.
    EXPECT_GE(event.time_ms, start_ms);
    EXPECT_LE(event.time_ms, end_ms);
  }
}

TEST(ReportDoor, TwoProcessesAppendToOneEventLogWithoutInterleaving) {
  TempMachineRoot root;
  EnableEventLog(root);
  // Each event carries a 3000-byte payload, so interleaved writes would break lines.
  const std::vector<std::string> argv{testing_support::BinPath("log_probe").string(), "report:4:150"};
  auto first = testing_support::ChildProcess::Spawn(argv);
  auto second = testing_support::ChildProcess::Spawn(argv);
  ASSERT_TRUE(first && second);
  // Waits up to 60000 ms for each child and requires exit code 0, so a crashed writer fails the
  // test before the log is read.
  ASSERT_EQ(first->Wait(60000), 0);
  ASSERT_EQ(second->Wait(60000), 0);
  const auto events = ReadEventLog();
  ASSERT_EQ(events.size(), 2u * 4 * 150);
  std::map<std::string, int> next;  // per process and thread
  for (const auto& event : events) {
    EXPECT_EQ(event.params.at("payload"), std::string(3000, 'x'));
    // Keying by pid and thread keeps the two processes' same-numbered threads apart; 2 processes x
    // 4 threads give the 8 keys checked at the end.
    const std::string writer = event.params.at("pid") + "/" + event.params.at("thread");
    EXPECT_EQ(std::stoi(event.params.at("seq")), next[writer]++);
  }
  EXPECT_EQ(next.size(), 8u);
}

// Records each event under a mutex since Report may call it from many threads; the event name
// "fail" makes it throw instead, to prove Report contains sink errors.
class Recorder : public base::ReportSink {
 public:
  void Report(const std::string& name, const base::ReportParams& params) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name == "fail") throw std::runtime_error("sink down");
    events.emplace_back(name, params);
  }
  std::vector<std::pair<std::string, base::ReportParams>> events;

 private:
  std::mutex mutex_;
};

TEST(ReportDoor, APluggedSinkTakesEveryEventUntilItIsUnpluggedAndTheEventLogSeesThemAll) {
  TempMachineRoot root;
  EnableEventLog(root);
  auto recorder = std::make_shared<Recorder>();
  base::SetReportSink(recorder);
  base::Report("installer_stage", {{"state", "3"}});
  EXPECT_NO_THROW(base::Report("fail", {}));  // a failing sink never reaches the reporter
  // After the reset the recorder must get nothing more, so after_reset reaches only the event log.
  base::ResetReportSink();
  base::Report("after_reset", {{"k", "v"}});

  // Only installer_stage is recorded: the fail call threw before emplace_back, and after_reset
  // came after the unplug.
  ASSERT_EQ(recorder->events.size(), 1u);
  EXPECT_EQ(recorder->events[0].first, "installer_stage");
  EXPECT_EQ(recorder->events[0].second, (base::ReportParams{{"state", "3"}}));
  // The event log sees every event, the sink's or not, a failing sink's included.
  const auto logged = ReadEventLog();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].event, "installer_stage");
  EXPECT_EQ(logged[1].event, "fail");
  EXPECT_EQ(logged[2].event, "after_reset");
  EXPECT_EQ(logged[2].params, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(ReportDoor, TheEventLogStaysInsideTheMachineRoot) {
  struct Case {
    std::string setting;
    bool written;
  };
  TempMachineRoot root;
  // A file beside the root, named after it so parallel roots don't collide; no case may ever
  // create it.
  const fs::path outside = root.dir().parent_path() / (root.dir().filename().string() + "-outside.jsonl");
  fs::create_directories(root.dir() / "logs");
  // Escapes through .., an absolute path, an escape through a subfolder and a missing folder are
  // all refused; only logs/events.jsonl, inside a folder that exists, is written, so a missing
  // parent folder is not created.
  const Case cases[] = {
      {"../" + outside.filename().string(), false},
      {outside.string(), false},
      {"logs/../../" + outside.filename().string(), false},
      {"missing-folder/events.jsonl", false},
      {"logs/events.jsonl", true},
  };
  for (const Case& c : cases) {
    // Each case replaces the settings; ReadEventLog must then find one line only for the accepted
    // path.
    root.SetSettings({{"event_log", c.setting}});
    EXPECT_EQ(base::AppendEventLog("probe", {}), c.written) << c.setting;
    EXPECT_EQ(ReadEventLog().size(), c.written ? 1u : 0u) << c.setting;
  }
  EXPECT_FALSE(fs::exists(outside));
}

// The sink may run elevated while the desktop user owns the root: a link planted on the way out of
// the root is never written through.
TEST(ReportDoor, TheEventLogFollowsNoLinkOutOfTheMachineRoot) {
  TempMachineRoot root;
  // Sets up a directory link to outside, a file link to a victim outside, and an inner link that
  // points back to logs within the root.
  const fs::path outside = root.dir().parent_path() / (root.dir().filename().string() + "-outside");
  fs::create_directories(outside);
  std::ofstream(outside / "victim") << "keep";
  fs::create_directory_symlink(outside, root.dir() / "linked");
  fs::create_symlink(outside / "victim", root.dir() / "file-link.jsonl");
  fs::create_directories(root.dir() / "logs");
  fs::create_directory_symlink(root.dir() / "logs", root.dir() / "inner");
  // Three routes leave the root through a link and are refused; inner/events.jsonl resolves to
  // logs inside the root and is accepted.
  const struct {
    std::string setting;
    bool written;
  } cases[] = {
      {"linked/events.jsonl", false},
      {"linked/victim", false},
      {"file-link.jsonl", false},
      {"inner/events.jsonl", true},  // a link that stays inside the root
  };
  for (const auto& c : cases) {
    root.SetSettings({{"event_log", c.setting}});
    EXPECT_EQ(base::AppendEventLog("probe", {}), c.written) << c.setting;
  }
  // The victim must still read keep, showing the file link was not appended through.
  std::ifstream victim(outside / "victim");
  std::string kept;
  std::getline(victim, kept);
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(fs::exists(outside / "events.jsonl"));
  // The accepted case landed in the real logs folder, reached through the inner link.
  EXPECT_TRUE(fs::exists(root.dir() / "logs" / "events.jsonl"));
  // The test made outside beside the root, so it removes it here.
  fs::remove_all(outside);
}

}  // namespace

}  // namespace base
