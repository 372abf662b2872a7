// The client end to end against the stand-in analytics endpoint: every event delivered exactly
// once, the retry schedule, refusal and restarts that lose nothing, answers that only look like
// replies, and a stop that keeps its bound whatever the endpoint does.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "tests/report_sdk/transport_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/devserver.h"

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::ChildProcess;
using testing_support::Devserver;

namespace report_sdk {

using namespace report_sdk_test;

namespace {

void ReportMany(int count) {
  for (int i = 0; i < count; ++i) SignetClient::Report("installer_stage", {{"state", std::to_string(i)}});
}

// Waits in real time until the endpoint has recorded at least `count` events.
bool WaitForEvents(const Devserver& server, size_t count, seconds timeout = seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (server.AnalyticsEvents().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

std::set<std::string> LogIdsOf(const std::vector<json>& events) {
  std::set<std::string> ids;
  for (const json& event : events) ids.insert(event.value("log_id", ""));
  return ids;
}

TEST_F(TransportTest, EveryEventArrivesExactlyOnceInSequence) {
  if (testing_support::RanInOwnProcess()) return;
  Devserver server(root_);
  SignetClient::InitSDK(ClientConfig(0));
  ASSERT_EQ(SignetClient::config().report_port, server.analytics_port()) << "found through the settings";
  constexpr int kEvents = 40;
  ReportMany(kEvents);
  ASSERT_TRUE(WaitForEvents(server, kEvents));
  TransportMgr::Instance().Stop();  // drains: the deliveries' rows go

  const std::vector<json> events = server.AnalyticsEvents();
  ASSERT_EQ(events.size(), size_t{kEvents});
  std::set<int> seqs;
  for (const json& event : events) {
    seqs.insert(event["seq"].get<int>());
    EXPECT_EQ(event["report_count"], 0);
    EXPECT_EQ(event["app_key"], SignetClient::config().app_key);
    EXPECT_EQ(event["reply"], "ok");
  }
  EXPECT_EQ(seqs.size(), size_t{kEvents});
  EXPECT_EQ(*seqs.begin(), 0);
  EXPECT_EQ(*seqs.rbegin(), kEvents - 1);
  EXPECT_EQ(LogIdsOf(events).size(), size_t{kEvents});
  EXPECT_EQ(server.AnalyticsStats()["duplicates"], 0);
  EXPECT_EQ(Rows(), 0);
}

// Three attempts at once; then one attempt per load (loads are 5 s apart) until the tenth; then
// only once (attempts - 2)² seconds have passed since the last failure. The request is never given
// up: a later delivery still removes it.
TEST_F(TransportTest, RefusedRepliesFollowTheRetrySchedule) {
  if (testing_support::RanInOwnProcess()) return;
  UseFakeClock();
  Devserver server(root_);
  ASSERT_TRUE(server.AddAnalyticsFault({{"mode", "reply-fail"}}));
  SignetClient::InitSDK(ClientConfig(0));
  SignetClient::Report("installer_stage", {});

  // When each attempt reached the endpoint, on the fake clock (which stands still during attempts).
  std::vector<base::Clock::TimePoint> at;
  std::vector<json> events;
  ASSERT_TRUE(Pump(
      clock_,
      [&] {
        events = server.AnalyticsEvents();
        while (at.size() < events.size()) at.push_back(clock_.Now());
        return events.size() >= 12;
      },
      seconds(120)));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["report_count"], i) << "attempt " << i + 1;
    EXPECT_EQ(events[i]["log_id"], events[0]["log_id"]);
    EXPECT_EQ(events[i]["reply"], "reply-fail");
  }
  auto gap = [&](size_t later) { return at[later] - at[later - 1]; };
  for (size_t i : {1, 2}) EXPECT_LT(gap(i), seconds(2)) << "attempt " << i + 1 << " follows at once";
  for (size_t i = 3; i < 10; ++i) {
    EXPECT_GE(gap(i), seconds(4)) << "attempt " << i + 1 << " waits for a later load";
    EXPECT_LT(gap(i), seconds(12)) << "attempt " << i + 1 << " comes with the next load";
  }
  EXPECT_GT(gap(10), seconds(64)) << "after ten attempts: more than 8² seconds";
  EXPECT_LT(gap(10), seconds(72));
  EXPECT_GT(gap(11), seconds(81)) << "then more than 9² seconds";
  EXPECT_LT(gap(11), seconds(89));

  ASSERT_TRUE(server.AnalyticsControl({{"reset", true}}));
  ASSERT_TRUE(Pump(clock_, [&] { return Rows() == 0; }, seconds(120)));
  EXPECT_EQ(server.AnalyticsEvents().back()["reply"], "ok");
}

TEST_F(TransportTest, ThirtySecondsOfRefusalLoseNothing) {
  if (testing_support::RanInOwnProcess()) return;
  UseFakeClock();
  Devserver server(root_);
  ASSERT_TRUE(server.AddAnalyticsFault({{"mode", "refuse"}}));
  SignetClient::InitSDK(ClientConfig(0));
  constexpr int kEvents = 25;
  ReportMany(kEvents);
  const auto refusal_ends = clock_.Now() + seconds(30);
  ASSERT_TRUE(Pump(clock_, [&] { return clock_.Now() >= refusal_ends; }));
  EXPECT_EQ(Rows(), kEvents);
  EXPECT_TRUE(server.AnalyticsEvents().empty());

  ASSERT_TRUE(server.AnalyticsControl({{"reset", true}}));
  ASSERT_TRUE(Pump(clock_, [&] { return Rows() == 0; }, seconds(120)));
  const std::vector<json> events = server.AnalyticsEvents();
  EXPECT_EQ(events.size(), size_t{kEvents});
  EXPECT_EQ(LogIdsOf(events).size(), size_t{kEvents});
}

// Answers that look like a reply but prove no delivery are failures: the event is sent again.
class TransportFailureAnswers : public TransportTest, public testing::WithParamInterface<const char*> {};

TEST_P(TransportFailureAnswers, CountAsAFailedAttempt) {
  if (testing_support::RanInOwnProcess()) return;
  Devserver server(root_);
  ASSERT_TRUE(server.AddAnalyticsFault({{"mode", GetParam()}, {"times", 1}}));
  SignetClient::InitSDK(ClientConfig(0));
  SignetClient::Report("installer_stage", {});
  // Delivered on a later attempt, which deletes the row.
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while ((Rows() != 0 || server.AnalyticsEvents().size() < 2) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  TransportMgr::Instance().Stop();
  EXPECT_EQ(Rows(), 0);
  const std::vector<json> events = server.AnalyticsEvents();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0]["reply"], GetParam());
  EXPECT_EQ(events[1]["reply"], "ok");
  EXPECT_EQ(events[0]["report_count"], 0);
  EXPECT_EQ(events[1]["report_count"], 1) << "the second attempt tells the first";
  for (const json& event : events) EXPECT_EQ(event["log_id"], events[0]["log_id"]);
}

INSTANTIATE_TEST_SUITE_P(Endpoint, TransportFailureAnswers,
                         testing::Values("hold-open", "close-silent", "garbage", "reset", "reply-fail"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// Whatever the endpoint does, the stop returns within its wait plus the short limits of the
// attempts under way, and what was not delivered stays stored. More events than the pool has
// threads: some are never tried.
class TransportStopBound : public TransportTest, public testing::WithParamInterface<json> {};

TEST_P(TransportStopBound, StopReturnsInTimeAndKeepsTheRest) {
  if (testing_support::RanInOwnProcess()) return;
  Devserver server(root_);
  ASSERT_TRUE(server.AddAnalyticsFault(GetParam()));
  SignetConfig config = ClientConfig(0);
  config.stop_wait_ms = 1000;
  SignetClient::InitSDK(config);
  constexpr int kEvents = 6;
  ReportMany(kEvents);
  // The first attempts are under way (or refused).
  std::this_thread::sleep_for(milliseconds(600));

  const auto start = std::chrono::steady_clock::now();
  TransportMgr::Instance().Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, milliseconds(1000 + 500 + 1500)) << "the stop's wait, the short limit, and slack";
  EXPECT_EQ(Rows(), kEvents) << "nothing delivered, nothing lost";
  EXPECT_LE(Rows("running = 1"), static_cast<int>(TransportMgr::Instance().pool_size()))
      << "only the rows of attempts under way stay held; the others are free for the next process";
}

INSTANTIATE_TEST_SUITE_P(Endpoint, TransportStopBound,
                         testing::Values(json{{"mode", "hold-open"}, {"hold_ms", 60000}},
                                         json{{"mode", "delay"}, {"delay_ms", 60000}},
                                         json{{"mode", "reply-fail"}}, json{{"mode", "close-silent"}},
                                         json{{"mode", "garbage"}}, json{{"mode", "reset"}},
                                         json{{"mode", "refuse"}}),
                         [](const testing::TestParamInfo<json>& info) {
                           std::string name = info.param["mode"].get<std::string>();
                           std::erase(name, '-');
                           return name;
                         });

// With no stand-in on the loopback default, reports and the stop return at once and every event
// stays stored; a report after the stop is dropped rather than held in memory until the exit.
TEST_F(TransportTest, NoServerOnTheDefaultAddressNothingHangsNothingLost) {
  if (testing_support::RanInOwnProcess()) return;
  SignetConfig config = ClientConfig(0);
  ASSERT_EQ(config.report_port, analytics_settings::kDefaultPort);
  SignetClient::InitSDK(config);
  ReportMany(5);
  std::this_thread::sleep_for(milliseconds(600));
  const auto start = std::chrono::steady_clock::now();
  TransportMgr::Instance().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  EXPECT_EQ(Rows(), 5);

  SignetClient::Report("installer_stage", {});
  EXPECT_FALSE(TransportMgr::Instance().Append(MakeSignetRequest("installer_stage", {})));
  EXPECT_EQ(Rows(), 5);
}

// Events that were stored when the process was killed are sent by the next process of the key.
TEST_F(TransportTest, EventsStoredBeforeAKillArriveAfterTheRestart) {
  if (testing_support::RanInOwnProcess()) return;
  constexpr int kEvents = 8;
  const std::string app_key = ClientConfig(0).app_key;
  auto child = ChildProcess::Fork([&](int out) -> int {
    SignetClient::InitSDK(ClientConfig(1));  // nothing listens: every attempt is refused
    ReportMany(kEvents);
    while (RowCount(root_, app_key) < kEvents) std::this_thread::sleep_for(milliseconds(10));
    testing_support::WriteLine(out, "stored");
    for (;;) std::this_thread::sleep_for(seconds(1));
  });
  ASSERT_TRUE(child->WaitForLine("stored", 30000));
  child->Kill(SIGKILL);
  child->Wait();
  ASSERT_EQ(RowCount(root_, app_key), kEvents);

  UseFakeClock();
  Devserver server(root_);
  SignetClient::InitSDK(ClientConfig(0));
  ASSERT_TRUE(Pump(clock_, [&] { return Rows() == 0; }));
  const std::vector<json> events = server.AnalyticsEvents();
  EXPECT_EQ(events.size(), size_t{kEvents});
  EXPECT_EQ(LogIdsOf(events).size(), size_t{kEvents});
}

// Loads from the store begin 5 seconds after the start; a process that stops before then still
// sends the rows that earlier processes left, all of them while the endpoint takes them. The clock
// stands still here: no regular load ever comes, and the stop waits until the queues drain.
TEST_F(TransportTest, AStopBeforeTheFirstLoadSendsTheStoredBacklog) {
  if (testing_support::RanInOwnProcess()) return;
  constexpr int kBacklog = 25;
  StoreBacklog(kBacklog);
  UseFakeClock();
  Devserver server(root_);
  SignetClient::InitSDK(ClientConfig(0));
  SignetClient::Report("installer_stage", {{"state", "own"}});
  TransportMgr::Instance().Stop();

  EXPECT_EQ(Rows(), 0);
  const std::vector<json> events = server.AnalyticsEvents();
  EXPECT_EQ(events.size(), size_t{kBacklog + 1});
  std::set<std::string> ids = LogIdsOf(events);
  EXPECT_EQ(ids.size(), size_t{kBacklog + 1});
  for (int i = 0; i < kBacklog; ++i) EXPECT_TRUE(ids.contains("backlog-" + std::to_string(i))) << i;
  EXPECT_EQ(server.AnalyticsStats()["duplicates"], 0);
}

// Once an attempt of the stop fails, the stop takes no more rows: those it took are freed with their
// attempts counted, the rest stay as they were, none is left held.
TEST_F(TransportTest, AStopAtARefusingEndpointTriesOneLoadOfTheBacklog) {
  if (testing_support::RanInOwnProcess()) return;
  constexpr int kBacklog = 25;
  StoreBacklog(kBacklog);
  UseFakeClock();
  SignetClient::InitSDK(ClientConfig(1));  // nothing listens: every attempt is refused
  TransportMgr::Instance().Stop();

  EXPECT_EQ(Rows(), kBacklog);
  EXPECT_EQ(Rows("running = 0"), kBacklog);
  EXPECT_EQ(Rows("report_count = 3"), 10) << "one load of ten rows, three attempts each";
  EXPECT_EQ(Rows("report_count = 0"), kBacklog - 10);
}

// Reports made before the client starts wait for its configuration: packed then with its
// application key and its uploader, they are sent on their first attempt, ahead of what comes after
// the start and before any load from the store.
TEST_F(TransportTest, ReportsBeforeStartAreSentOnceItRuns) {
  if (testing_support::RanInOwnProcess()) return;
  UseFakeClock();
  Devserver server(root_);
  SignetClient::Report("installer_stage", {{"early", "1"}});
  SignetClient::Report("cgi_monitor", {{"early", "2"}});
  EXPECT_EQ(Rows(), 0) << "nothing is stored before the start";
  const auto started = clock_.Now();
  SignetClient::InitSDK(ClientConfig(0));
  SignetClient::Report("installer_stage", {{"early", "0"}});
  ASSERT_TRUE(Pump(clock_, [&] { return server.AnalyticsEvents().size() == 3 && Rows() == 0; }));
  EXPECT_LT(clock_.Now() - started, seconds(5)) << "without waiting for a load";

  const std::vector<json> events = server.AnalyticsEvents();
  std::map<std::string, json> by_early;
  for (const json& event : events) {
    by_early[event["params"]["early"]] = event;
    EXPECT_EQ(event["app_key"], SignetClient::config().app_key);
    EXPECT_EQ(event["report_count"], 0) << "delivered on the first attempt";
  }
  EXPECT_EQ(by_early["1"]["event_code"], "installer_stage");
  EXPECT_EQ(by_early["2"]["event_code"], "cgi_monitor");
  EXPECT_EQ(by_early["1"]["seq"], 0) << "in the order reported";
  EXPECT_EQ(by_early["2"]["seq"], 1);
  EXPECT_EQ(by_early["0"]["seq"], 2);
}

// A new event wakes the worker, and so does the end of its send: it is stored, sent and its row
// deleted while the clock, and with it the worker's timed pass, stands still.
TEST_F(TransportTest, ANewEventAndAFinishedSendWakeTheWorker) {
  if (testing_support::RanInOwnProcess()) return;
  UseFakeClock();
  Devserver server(root_);
  SignetClient::InitSDK(ClientConfig(0));
  ASSERT_TRUE(clock_.WaitForBlocked(1)) << "the worker waits for its next pass";
  const auto started = clock_.Now();
  for (int round = 1; round <= 3; ++round) {
    ReportMany(round);
    const size_t expected = static_cast<size_t>(round * (round + 1) / 2);
    ASSERT_TRUE(WaitForEvents(server, expected)) << "round " << round;
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (Rows() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(Rows(), 0) << "round " << round << ": deleted once delivered";
  }
  EXPECT_EQ(clock_.Now(), started);
  EXPECT_EQ(server.AnalyticsEvents().size(), 6u);
}

// A row stays until its event is delivered: while the endpoint holds back its answers, every
// event it has read still has its row, also those the pool has not reached.
TEST_F(TransportTest, RowsStayUntilTheirEventIsDelivered) {
  if (testing_support::RanInOwnProcess()) return;
  Devserver server(root_);
  ASSERT_TRUE(server.AddAnalyticsFault({{"mode", "delay"}, {"delay_ms", 2000}}));
  SignetClient::InitSDK(ClientConfig(0));
  const int events = static_cast<int>(TransportMgr::Instance().pool_size()) + 2;
  ReportMany(events);
  ASSERT_TRUE(WaitForEvents(server, TransportMgr::Instance().pool_size()));
  EXPECT_EQ(Rows(), events) << "read, not answered yet";
  ASSERT_TRUE(WaitForEvents(server, static_cast<size_t>(events)));
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (Rows() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(LogIdsOf(server.AnalyticsEvents()).size(), static_cast<size_t>(events));
}

// However often the worker wakes, a running transport takes stored rows at most ten at a time and
// five seconds apart.
TEST_F(TransportTest, TheBacklogLoadsTenRowsEveryFiveSeconds) {
  if (testing_support::RanInOwnProcess()) return;
  constexpr int kBacklog = 25;
  StoreBacklog(kBacklog);
  UseFakeClock();
  Devserver server(root_);
  SignetClient::InitSDK(ClientConfig(0));
  const auto started = clock_.Now();
  std::vector<base::Clock::Duration> at;
  ASSERT_TRUE(Pump(clock_, [&] {
    const size_t arrived = server.AnalyticsEvents().size();
    while (at.size() < arrived) at.push_back(clock_.Now() - started);
    return arrived >= kBacklog && Rows() == 0;
  }));
  ASSERT_EQ(at.size(), size_t{kBacklog});
  for (size_t i = 0; i < at.size(); ++i) {
    const auto load = seconds(5) * static_cast<int>(i / 10 + 1);
    EXPECT_GE(at[i], load) << "event " << i << " came with load " << i / 10 + 1;
    EXPECT_LT(at[i], load + seconds(1)) << "event " << i;
  }
  EXPECT_EQ(LogIdsOf(server.AnalyticsEvents()).size(), size_t{kBacklog});
}

TEST_F(TransportTest, WithoutStorageAFailingEventIsDroppedAfterThreeAttempts) {
  if (testing_support::RanInOwnProcess()) return;
  UseFakeClock();
  Devserver server(root_);
  ASSERT_TRUE(server.AddAnalyticsFault({{"mode", "reply-fail"}}));
  SignetConfig config = ClientConfig(0);
  config.use_storage = 0;
  SignetClient::InitSDK(config);
  SignetClient::Report("installer_stage", {});
  ASSERT_TRUE(Pump(clock_, [&] { return server.AnalyticsEvents().size() == 3; }));
  const auto later = clock_.Now() + seconds(30);
  ASSERT_TRUE(Pump(clock_, [&] { return clock_.Now() >= later; }));
  EXPECT_EQ(server.AnalyticsEvents().size(), 3u);
  EXPECT_EQ(Rows(), 0) << "no database at all";
}

TEST(UploadPool, SizeFollowsTheHardwareWithinTwoToFour) {
  const std::map<unsigned, size_t> cases = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {8, 4}, {64, 4}};
  for (const auto& [threads, size] : cases) EXPECT_EQ(Signet::ThreadPool::PoolSize(threads), size) << threads;
}

}  // namespace

}  // namespace report_sdk
