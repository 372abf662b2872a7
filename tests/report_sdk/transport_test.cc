// The client end to end against a test server: every event delivered exactly once, the retry
// schedule, refusal and restarts that lose nothing, failures that only look like replies, and a
// stop that keeps its bound whatever the server does.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "report_sdk/report/utils/log/log.h"
#include "tests/report_sdk/transport_fixture.h"
#include "tests/support/child_process.h"

using namespace report_sdk_test;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::ChildProcess;

namespace {

void ReportMany(int count) {
  for (int i = 0; i < count; ++i) SignetClient::Report("installer_stage", {{"state", std::to_string(i)}});
}

TEST_F(TransportTest, EveryEventArrivesExactlyOnceInSequence) {
  AnalyticsTestServer server;
  SignetClient::InitSDK(ClientConfig(server.port()));
  constexpr int kEvents = 40;
  ReportMany(kEvents);
  ASSERT_TRUE(server.WaitForArrivals(kEvents));
  TransportMgr::Instance().Stop();  // drains: the deliveries' rows go

  std::vector<Arrival> arrivals = server.Arrivals();
  ASSERT_EQ(arrivals.size(), size_t{kEvents});
  std::set<int> seqs;
  for (const Arrival& arrival : arrivals) {
    seqs.insert(std::stoi(arrival.seq));
    EXPECT_EQ(arrival.report_count, "0");
    EXPECT_EQ(arrival.app_key, SignetClient::config().app_key);
  }
  EXPECT_EQ(seqs.size(), size_t{kEvents});
  EXPECT_EQ(*seqs.begin(), 0);
  EXPECT_EQ(*seqs.rbegin(), kEvents - 1);
  EXPECT_EQ(LogIds(arrivals).size(), size_t{kEvents});
  EXPECT_EQ(Rows(), 0);
}

// Three attempts at once; then one attempt per load (loads are 5 s apart) until the tenth; then
// only once (attempts - 2)² seconds have passed since the last failure. The request is never given
// up: a later delivery still removes it.
TEST_F(TransportTest, RefusedRepliesFollowTheRetrySchedule) {
  UseFakeClock();
  AnalyticsTestServer server;
  server.AnswerWith(Answer::kReplyFail);
  SignetClient::InitSDK(ClientConfig(server.port()));
  SignetClient::Report("installer_stage", {});

  ASSERT_TRUE(Pump(clock_, [&] { return server.Arrivals().size() >= 12; }, seconds(120)));
  std::vector<Arrival> a = server.Arrivals();
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].report_count, std::to_string(i)) << "attempt " << i + 1;
    EXPECT_EQ(a[i].log_id, a[0].log_id);
  }
  auto gap = [&](size_t later) { return a[later].at - a[later - 1].at; };
  for (size_t i : {1, 2}) EXPECT_LT(gap(i), seconds(2)) << "attempt " << i + 1 << " follows at once";
  for (size_t i = 3; i < 10; ++i) {
    EXPECT_GE(gap(i), seconds(4)) << "attempt " << i + 1 << " waits for a later load";
    EXPECT_LT(gap(i), seconds(12)) << "attempt " << i + 1 << " comes with the next load";
  }
  EXPECT_GT(gap(10), seconds(64)) << "after ten attempts: more than 8² seconds";
  EXPECT_LT(gap(10), seconds(72));
  EXPECT_GT(gap(11), seconds(81)) << "then more than 9² seconds";
  EXPECT_LT(gap(11), seconds(89));

  server.AnswerWith(Answer::kDelivered);
  ASSERT_TRUE(Pump(clock_, [&] { return Rows() == 0; }, seconds(120)));
}

TEST_F(TransportTest, ThirtySecondsOfRefusalLoseNothing) {
  UseFakeClock();
  AnalyticsTestServer server;
  server.Refuse();
  SignetClient::InitSDK(ClientConfig(server.port()));
  constexpr int kEvents = 25;
  ReportMany(kEvents);
  const auto refusal_ends = clock_.Now() + seconds(30);
  ASSERT_TRUE(Pump(clock_, [&] { return clock_.Now() >= refusal_ends; }));
  EXPECT_EQ(Rows(), kEvents);
  EXPECT_TRUE(server.Arrivals().empty());

  server.Listen();
  ASSERT_TRUE(Pump(clock_, [&] { return Rows() == 0; }, seconds(120)));
  std::vector<Arrival> arrivals = server.Arrivals();
  EXPECT_EQ(arrivals.size(), size_t{kEvents});
  EXPECT_EQ(LogIds(arrivals).size(), size_t{kEvents});
}

// Answers that look like a reply but prove no delivery are failures: the event is sent again.
struct FailureCase {
  const char* name;
  Answer answer;
};

class TransportFailureAnswers : public TransportTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(TransportFailureAnswers, CountAsAFailedAttempt) {
  AnalyticsTestServer server;
  server.AnswerWith(GetParam().answer, 1);
  SignetClient::InitSDK(ClientConfig(server.port()));
  SignetClient::Report("installer_stage", {});
  ASSERT_TRUE(server.WaitForArrivals(2));
  TransportMgr::Instance().Stop();
  std::vector<Arrival> arrivals = server.Arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].log_id, arrivals[1].log_id);
  EXPECT_EQ(arrivals[0].report_count, "0");
  EXPECT_EQ(arrivals[1].report_count, "1") << "the second attempt tells the first";
  EXPECT_EQ(Rows(), 0) << "delivered on the second attempt";
}

INSTANTIATE_TEST_SUITE_P(Server, TransportFailureAnswers,
                         testing::Values(FailureCase{"HoldOpen", Answer::kHoldOpen},
                                         FailureCase{"CloseSilent", Answer::kCloseSilent},
                                         FailureCase{"Garbage", Answer::kGarbage},
                                         FailureCase{"Reset", Answer::kReset},
                                         FailureCase{"ReplyFail", Answer::kReplyFail}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Whatever the server does, the stop returns within its wait plus the short limits of the
// attempts under way, and what was not delivered stays stored.
struct StopCase {
  const char* name;
  Answer answer;
  bool refuse;
};

class TransportStopBound : public TransportTest, public testing::WithParamInterface<StopCase> {};

TEST_P(TransportStopBound, StopReturnsInTimeAndKeepsTheRest) {
  AnalyticsTestServer server;
  server.AnswerWith(GetParam().answer);
  if (GetParam().refuse) server.Refuse();
  SignetConfig config = ClientConfig(server.port());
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
}

INSTANTIATE_TEST_SUITE_P(Server, TransportStopBound,
                         testing::Values(StopCase{"HoldOpen", Answer::kHoldOpen, false},
                                         StopCase{"NeverReads", Answer::kNoRead, false},
                                         StopCase{"ReplyFail", Answer::kReplyFail, false},
                                         StopCase{"Reset", Answer::kReset, false},
                                         StopCase{"Refused", Answer::kDelivered, true}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// With no server on the loopback default, reports and the stop return at once and every event stays
// stored; a report after the stop is dropped rather than held in memory until the exit.
TEST_F(TransportTest, NoServerOnTheDefaultAddressNothingHangsNothingLost) {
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
  constexpr int kEvents = 8;
  const std::string app_key = ClientConfig(0).app_key;
  auto child = ChildProcess::Fork([&](int out) -> int {
    SignetConfig config = ClientConfig(1);  // nothing listens: every attempt is refused
    SignetClient::InitSDK(config);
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
  AnalyticsTestServer server;
  SignetClient::InitSDK(ClientConfig(server.port()));
  ASSERT_TRUE(Pump(clock_, [&] { return Rows() == 0; }));
  std::vector<Arrival> arrivals = server.Arrivals();
  EXPECT_EQ(LogIds(arrivals).size(), size_t{kEvents});
  EXPECT_EQ(arrivals.size(), size_t{kEvents});
}

// A report made before the client starts waits and is stored and sent once it has.
TEST_F(TransportTest, AReportBeforeStartIsSentAfterIt) {
  UseFakeClock();
  AnalyticsTestServer server;
  SignetClient::Report("installer_stage", {{"early", "1"}});
  SignetClient::InitSDK(ClientConfig(server.port()));
  ASSERT_TRUE(Pump(clock_, [&] { return server.Arrivals().size() == 1 && Rows() == 0; }));
}

TEST_F(TransportTest, WithoutStorageAFailingEventIsDroppedAfterThreeAttempts) {
  UseFakeClock();
  AnalyticsTestServer server;
  server.AnswerWith(Answer::kReplyFail);
  SignetConfig config = ClientConfig(server.port());
  config.use_storage = 0;
  SignetClient::InitSDK(config);
  SignetClient::Report("installer_stage", {});
  ASSERT_TRUE(Pump(clock_, [&] { return server.Arrivals().size() == 3; }));
  const auto later = clock_.Now() + seconds(30);
  ASSERT_TRUE(Pump(clock_, [&] { return clock_.Now() >= later; }));
  EXPECT_EQ(server.Arrivals().size(), 3u);
  EXPECT_EQ(Rows(), 0) << "no database at all";
}

TEST(UploadPool, SizeFollowsTheHardwareWithinTwoToFour) {
  const std::map<unsigned, size_t> cases = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {8, 4}, {64, 4}};
  for (const auto& [threads, size] : cases) EXPECT_EQ(Signet::ThreadPool::PoolSize(threads), size) << threads;
}

}  // namespace
