// The reporter in this process: the worker carries the first events in order, then each event is
// handed over on the thread that reports it; a shutdown racing reporters loses nothing. The client
// stores what it is handed (its uploader here delivers nothing), so the event queue shows each
// event's parameters, among them the thread that prepared it.
#include "src/report/reporter.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/thread_info.h"
#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/transport_mgr.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace report {

namespace {

namespace fs = std::filesystem;
using velmora_report::Reporter;

// An event read back from the client's store: its code, and the stored content parsed as JSON.
struct StoredEvent {
  std::string code;
  nlohmann::json params;
};

// Reads every row of the signet_events table in the store file under drive C, named after the
// configured app key. Returns the rows sorted by their "seq" parameter, or nothing while the file
// does not exist yet, so it can be polled before the first event is stored. The read-only open
// waits up to 5000 ms on a busy database.
std::vector<StoredEvent> StoredEvents(const testing_support::TempMachineRoot& root) {
  std::vector<StoredEvent> events;
  const fs::path file = root.DriveC() / "events" / ("sc_" + report_sdk::SignetConfigFromSettings().app_key + "_0e.db");
  if (!fs::exists(file)) return events;
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY, 5000);
  SQLite::Statement rows(db, "SELECT event_code, event_content FROM signet_events");
  while (rows.executeStep()) {
    events.push_back({rows.getColumn(0).getString(), nlohmann::json::parse(rows.getColumn(1).getString())});
  }
  // seq is stored as text and compared as a number, so "10" sorts after "9". A row without a
  // string "seq" makes at or get throw.
  std::sort(events.begin(), events.end(), [](const StoredEvent& a, const StoredEvent& b) {
    return std::stoll(a.params.at("seq").get<std::string>()) < std::stoll(b.params.at("seq").get<std::string>());
  });
  return events;
}

// Keeps every event in the store at C:\events, the folder each test creates first and StoredEvents
// reads.
report_sdk::SignetConfig StoringConfig() {
  report_sdk::SignetConfig config = report_sdk::SignetConfigFromSettings();
  config.uploader_mode = 0;  // delivers nothing: every event stays stored
  config.use_storage = 1;
  config.db_folder = "C:\\events";
  config.stop_wait_ms = 0;
  return config;
}

// The current thread's id as text, the same form the "reporting_thread" provider records.
std::string ThreadText() { return std::to_string(platform::CurrentThreadId()); }

// Holds every event prepared on another thread than the test's until opened.
class Gate {
 public:
  explicit Gate(std::string open_thread) : open_thread_(std::move(open_thread)) {}
  // On the open thread this returns at once. On any other thread it sets waiting_, wakes
  // WaitUntilHeld and blocks until Open.
  void PassOrWait() {
    if (ThreadText() == open_thread_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Returns once some thread has blocked in PassOrWait. waiting_ is never cleared, so any later
  // call returns at once.
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  const std::string open_thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool open_ = false;
};

// The gate provider blocks the worker while it prepares "first". Meanwhile b, c and d are reported
// and queue behind it. After Open the worker prepares all four in order, and e, reported once
// those are stored, is prepared on the test thread.
TEST(Reporter, TheWorkerCarriesTheFirstEventsInOrderThenEachGoesOnItsOwnThread) {
  if (testing_support::RanInOwnProcess()) return;
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "events");
  const std::string test_thread = ThreadText();
  Gate gate(test_thread);
  Reporter& reporter = Reporter::GetInstance();
  // The providers run as each event is prepared: reporting_thread records the preparing thread,
  // and gate holds any preparation off the test thread until Open.
  reporter.Init(StoringConfig(), {{"fixed_key", "f"}},
                {{"reporting_thread", [] { return ThreadText(); }},
                 {"gate", [&gate] {
                    gate.PassOrWait();
                    return std::string();
                  }}});
  {
    std::map<std::string, std::string> params{{"n", "a"}};
    reporter.Report("first", params);
    params["n"] = "changed after the report";  // the reporter keeps its own copy
  }
  // From here "first" is held on the worker, so the next three reports must queue behind it.
  gate.WaitUntilHeld();
  reporter.Report("queued", {{"n", "b"}});
  reporter.Report("queued", {{"n", "c"}});
  // A report from another, joined thread still queues in order and is prepared on the worker.
  std::thread([&] { reporter.Report("queued", {{"n", "d"}}); }).join();
  gate.Open();
  // Waits up to a minute for the four queued events to be stored, so that e finds the queue empty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (StoredEvents(root).size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reporter.Report("direct", {{"n", "e"}});
  // Drains the worker, then stops the transport, before the store is read.
  reporter.DestroyWorker();
  report_sdk::TransportMgr::Instance().Stop();

  const std::vector<StoredEvent> events = StoredEvents(root);
  ASSERT_EQ(events.size(), 5u);
  const std::string worker_thread = events[0].params.at("reporting_thread");
  EXPECT_NE(worker_thread, test_thread);
  const char* order[] = {"a", "b", "c", "d", "e"};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].params.at("n"), order[i]);
    EXPECT_EQ(events[i].params.at("fixed_key"), "f");
    // For example, i = 4 ("e") expects the test's thread, while i = 0 to 3 expect the worker's.
    EXPECT_EQ(events[i].params.at("reporting_thread"), i < 4 ? worker_thread : test_thread) << order[i];
  }
}

// Four threads report 150 events each while the worker is destroyed after at least 40 reports are
// counted. All 600 distinct "who" values must be stored, and the late event must not be.
TEST(Reporter, AShutdownRacingReportersLosesNothingReportedBeforeTheTransportStops) {
  if (testing_support::RanInOwnProcess()) return;
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "events");
  Reporter& reporter = Reporter::GetInstance();
  reporter.Init(StoringConfig(), {}, {});
  constexpr int kThreads = 4, kEach = 150;
  std::atomic<int> reported{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        reporter.Report("race", {{"who", std::to_string(t) + "/" + std::to_string(i)}});
        ++reported;
      }
    });
  }
  while (reported < kThreads * 10) std::this_thread::yield();
  reporter.DestroyWorker();  // while the threads go on reporting
  for (auto& thread : threads) thread.join();
  report_sdk::TransportMgr::Instance().Stop();
  reporter.Report("after_stop", {});  // dropped by the stopped transport, safely

  std::set<std::string> who;
  for (const StoredEvent& event : StoredEvents(root)) {
    // A stored "after_stop" event would fail here.
    EXPECT_EQ(event.code, "race");
    who.insert(event.params.at("who").get<std::string>());
  }
  // The set counts distinct values, 4 × 150 = 600, so a lost event lowers the count even if
  // another was stored twice.
  EXPECT_EQ(who.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace

}  // namespace report
