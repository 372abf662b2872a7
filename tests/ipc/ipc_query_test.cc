/*
 * Tests the query round trip between processes. IpcQuerier::DoQuery and Query send a request on
 * the asked process's shared-memory channel, naming a new response channel, and wait for one JSON
 * answer on it. On the answering side, handlers registered in context.queries() answer kMsgQuery
 * packets on the channel the request names. StandIn plays the asked process by hand, AskSdk runs
 * the blocking query on another thread so the test can answer it meanwhile, and CountingHandler
 * counts handler runs. Each test has its own TempMachineRoot, and waits whose outcome must not
 * depend on machine load run on a FakeClock.
 */
#include "ipc/ipc_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "ipc/channel_wrapper.h"
#include "ipc/ipc_receiver.h"
#include "ipc/shm_channel.h"
#include "tests/ipc/ipc_test_util.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::TempMachineRoot;

namespace {

// A process of type 20001 that a test plays by hand: it takes the request off the SDK's channel
// and writes whatever the test likes on the request's response channel.
class StandIn {
 public:
  // The receiver connects here, before any query is sent, because a query sent while nobody
  // receives ends as kQueryNotSent.
  StandIn() {
    channel_.Open("VezkPczqvSdk", true);
    EXPECT_TRUE(channel_.Connect(ShmChannel::kReceiver));
  }
  std::shared_ptr<IpcPacket> TakeRequest() {
    // Waits up to 10000 ms; a missing or unparsable packet yields null, which callers assert
    // against.
    request_ = ParsePacket(ReceivedText(channel_.Recv(10000)));
    if (request_ && request_->response_channel) {
      // The answer side opens the response channel in the namespace the request's uac names,
      // global when uac is absent, which matches how the asker opened it.
      answer_ = std::make_unique<ChannelWrapper>(*request_->response_channel, request_->uac.value_or(true),
                                                 ShmChannel::kSender);
    }
    return request_;
  }
  // False when no request with a response channel was taken or the send fails, as happens once the
  // asker has closed its channel.
  bool Answer(const std::string& text) { return answer_ && answer_->SendText(text); }

 private:
  ShmChannel channel_;
  std::shared_ptr<IpcPacket> request_;
  std::unique_ptr<ChannelWrapper> answer_;
};

std::future<QueryResult> AskSdk(IpcContext& context, uint64_t timeout_ms, json payload = nullptr) {
  return std::async(std::launch::async, [&context, timeout_ms, payload] {
    return IpcQuerier::DoQuery(context, VezkPczqvSdk, static_cast<QueryId>(77), payload, timeout_ms);
  });
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A query handler that answers with `answer` and counts its calls.
struct CountingHandler {
  json answer;
  // Shared so that copies of the handler kept by the registry count into the same atomic the test
  // reads, and atomic because handlers may run off the test thread.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  QueryHandler handler() {
    // Echoing the payload lets a test check that each request's data reached the handler
    // unchanged.
    return [answer = answer, calls = calls](const json& payload) {
      ++*calls;
      return json{{"answer", answer}, {"payload", payload}};
    };
  }
};

}  // namespace

TEST(IpcQuery, TheRequestAndItsAnswer) {
  TempMachineRoot root;
  IpcContext context;
  Init(context, VezkInstaller);
  StandIn sdk;
  // The payload {"channel_id":3} must arrive wrapped as {"data":{"channel_id":3},"query_id":77}.
  auto asked = AskSdk(context, 5000, {{"channel_id", 3}});
  std::shared_ptr<IpcPacket> request = sdk.TakeRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->msg_id, 9999);
  EXPECT_EQ(request->from, VezkInstaller);
  EXPECT_EQ(request->data, json::parse("{\"data\":{\"channel_id\":3},\"query_id\":77}"));
  EXPECT_EQ(request->handle_self_ipc, std::optional<bool>(false));
  EXPECT_EQ(request->uac, std::optional<bool>(true));
  // The name is the prefix "ipc_tests-" followed by a GUID in upper-case hex groups of 8-4-4-4-12.
  EXPECT_TRUE(std::regex_match(request->response_channel.value_or(""),
                               std::regex("ipc_tests-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << request->response_channel.value_or("");
  ASSERT_TRUE(sdk.Answer("{\"stopped\":true}"));
  QueryResult result = asked.get();
  EXPECT_EQ(result.status, kQueryAnswered);
  EXPECT_EQ(result.answer, json({{"stopped", true}}));
  // Captures the failure message of the late send, so it can be checked and stays out of the log.
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  // Once asked.get() has returned, the querier has dropped its receiver, so this send finds nobody
  // to deliver to.
  EXPECT_FALSE(sdk.Answer("{\"late\":true}")) << "the response channel stops receiving when the query ends";
  EXPECT_NE(err.Take().find("there is no receiver"), std::string::npos);
}

TEST(IpcQuery, WhatComesOnTheResponseChannel) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    int32_t status;
    json answer;
  };
  const std::string huge = "\"" + std::string(kMaxAnswerBytes, 'a') + "\"";  // one byte over
  // Text that is not JSON is skipped and the wait goes on, while an oversized answer is never
  // accepted, so that case ends as a time-out with a null answer.
  const Case cases[] = {
      {"an answer", {"[1,2]"}, kQueryAnswered, json::array({1, 2})},
      {"null is an answer", {"null"}, kQueryAnswered, nullptr},
      {"text that is not JSON, then an answer", {"not json", "{\"a\":1}"}, kQueryAnswered, {{"a", 1}}},
      {"an answer over 1 MiB", {huge}, kQueryTimedOut, nullptr},
      {"nothing", {}, kQueryTimedOut, nullptr},
  };
  // Each case gets a fresh root, clock and context, so no channel or answer carries over into the
  // next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachineRoot root;
    // The time-out runs on a fake clock: a loaded machine must not turn an answer into a time-out.
    base::FakeClock clock;
    // Redirects the querier's clock to the fake one for this case only.
    base::ScopedClockOverride use(clock);
    IpcContext context;
    StandIn sdk;
    // A 300 ms limit on the fake clock: it only expires when the test advances the clock.
    auto asked = AskSdk(context, 300);
    ASSERT_NE(sdk.TakeRequest(), nullptr);
    for (const std::string& text : c.texts) ASSERT_TRUE(sdk.Answer(text));
    if (c.status == kQueryTimedOut) {
      // 50 real milliseconds pass while the fake clock stands still, so the query must still be
      // waiting.
      EXPECT_NE(asked.wait_for(50ms), std::future_status::ready) << "ended before its time was up";
      // 1 s is past the 300 ms limit, which lets the time-out fire.
      clock.Advance(1s);
    }
    QueryResult result = asked.get();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.answer, c.answer);
  }
}

TEST(IpcQuery, TextThatIsNotJsonAfterTheTimeOutEndsTheWait) {
  TempMachineRoot root;
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  IpcContext context;
  StandIn sdk;
  auto asked = AskSdk(context, 1000);
  ASSERT_NE(sdk.TakeRequest(), nullptr);
  // The clock is past the 1000 ms limit before either text is written.
  clock.Advance(2s);
  // Queued behind text that is not JSON, an answer must not be reached once the time is up. The
  // asker may see the time-out before either text comes and close its channel: then the sends fail.
  sdk.Answer("garbage");
  // "1" is valid JSON and would count as an answer if it were reached.
  sdk.Answer("1");
  EXPECT_EQ(asked.get().status, kQueryTimedOut);
}

// Covers three outcomes: a request that cannot be sent, a query cut short by Uninit, and a query
// started after Uninit.
TEST(IpcQuery, NotSentStoppedAndStopping) {
  TempMachineRoot root;
  IpcContext context;
  Init(context, VezkInstaller);
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  // Client type 10015 has no channel name, so nothing goes out.
  EXPECT_EQ(IpcQuerier::DoQuery(context, static_cast<ClientType>(10015), kQueryRepair, nullptr, 2000).status,
            kQueryNotSent)
      << "no name";
  // No receiver is connected for VezkInstallerDownloader in this test, so the send fails.
  EXPECT_EQ(IpcQuerier::DoQuery(context, VezkInstallerDownloader, kQueryStopDownload, nullptr, 2000).status,
            kQueryNotSent)
      << "nobody receives";
  // Discards the failure messages of both calls.
  err.Take();

  StandIn sdk;
  // A 60 s limit, so only Uninit can end the wait inside the 10 s bound below.
  auto asked = AskSdk(context, 60000);
  ASSERT_NE(sdk.TakeRequest(), nullptr);
  const auto start = std::chrono::steady_clock::now();
  // Called while the query waits on another thread; it must wake that wait, not let it run out.
  Uninit(context, false);
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(asked.get().status, kQueryStopping);
  EXPECT_LT(Ms(std::chrono::steady_clock::now() - start), 5000);

  // The open count is compared before and after, to show that a query after Uninit returns before
  // making any response channel.
  const uint64_t opened = platform::NamedObjectOpenCount();
  EXPECT_EQ(IpcQuerier::DoQuery(context, VezkPczqvSdk, kQueryStoreState, nullptr, 1000).status, kQueryStopping);
  EXPECT_EQ(platform::NamedObjectOpenCount(), opened) << "no response channel is opened once IPC has stopped";
}

// Query wraps DoQuery in a future of optional JSON: an answer yields a value, and anything else
// yields nullopt.
TEST(IpcQuery, TheFutureYieldsOnlyAnswers) {
  TempMachineRoot root;
  IpcContext context;
  StandIn sdk;
  // An empty QueryStopDownload is sent as null data, and kQueryStopDownload is dumped as query_id
  // 50001.
  auto answered = IpcQuerier::Query(context, VezkPczqvSdk, kQueryStopDownload, QueryStopDownload{}, 5000);
  std::shared_ptr<IpcPacket> request = sdk.TakeRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->data.dump(), "{\"data\":null,\"query_id\":50001}");
  ASSERT_TRUE(sdk.Answer("null"));
  std::optional<json> answer = answered.get();
  ASSERT_TRUE(answer) << "a null answer is an answer";
  EXPECT_TRUE(answer->is_null());

  auto unanswered = IpcQuerier::Query(context, VezkPczqvSdk, kQueryStopDownload, QueryStopDownload{9}, 100);
  request = sdk.TakeRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->data.dump(), "{\"data\":{\"channel_id\":9},\"query_id\":50001}");
  EXPECT_EQ(unanswered.get(), std::nullopt);
}

TEST(IpcQuery, ResponseChannelsStayApartWithoutGuids) {
  TempMachineRoot root;
  // With CoCreateGuid made to fail, names fall back to the prefix and two digit groups, and two
  // calls still differ.
  root.DescribeMachine({{"faults", {{"CoCreateGuid", true}}}});
  const std::string first = IpcQuerier::NewResponseChannelName();
  const std::string second = IpcQuerier::NewResponseChannelName();
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::regex_match(first, std::regex("ipc_tests-[0-9]+-[0-9]+"))) << first;
}

TEST(IpcRespond, AnswersGoBackOnTheNamedChannel) {
  TempMachineRoot root;
  IpcContext context;
  CountingHandler store_state{{{"state", true}}};
  // Registered before Init, so the handler is in place when requests arrive.
  context.queries().Register({kQueryStoreState, store_state.handler()});
  // Register returns false for an id that is already taken and keeps the first handler.
  EXPECT_FALSE(context.queries().Register({kQueryStoreState, CountingHandler{}.handler()})) << "the first one stays";
  Init(context, VezkAppstore);

  struct Case {
    const char* what;
    json request_data;
    std::optional<bool> uac;
    std::string channel;
    bool answered;
  };
  // A request is answered only when it is an object with an integer query_id, a data member and a
  // registered id; query_id 1 reaches the kQueryStoreState handler.
  const Case cases[] = {
      {"request without query_id", {{"data", 1}}, true, "r-no-id", false},
      {"query_id as text", {{"data", 1}, {"query_id", "1"}}, true, "r-text-id", false},
      {"request without data", {{"query_id", 1}}, true, "r-no-data", false},
      {"request that is no object", json::array({1, 1}), true, "r-array", false},
      {"unregistered query", {{"data", 1}, {"query_id", 2}}, true, "r-unregistered", false},
      {"asker in the global namespace", {{"data", 1}, {"query_id", 1}}, true, "r-global", true},
      {"asker in the session", {{"data", 2}, {"query_id", 1}}, false, "r-session", true},
      {"asker without uac", {{"data", 3}, {"query_id", 1}}, std::nullopt, "r-no-uac", true},
      {"a name that looks like a path", {{"data", 4}, {"query_id", 1}}, true, "../../evil/x", true},
  };
  std::vector<std::unique_ptr<ShmChannel>> askers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto asker = std::make_unique<ShmChannel>();
    // The asker opens the channel in the namespace its uac names, defaulting to global as the
    // responder does.
    asker->Open(c.channel, c.uac.value_or(true));
    ASSERT_TRUE(asker->Connect(ShmChannel::kReceiver));
    IpcPacket request(VezkInstaller, VezkAppstore, kMsgQuery, c.request_data, false);
    request.from_process_id = 1;
    request.uac = c.uac;
    request.response_channel = c.channel;
    // The packet is fed in as received text, so no transport between processes is involved.
    ReceiveText(context, PacketText(request));
    if (c.answered) {
      // The answer arrives as the handler's JSON return value, dumped as text.
      EXPECT_EQ(ReceivedText(asker->Recv(10000)),
                json({{"answer", {{"state", true}}}, {"payload", c.request_data["data"]}}).dump());
    }
    // Askers stay connected until after Uninit, so the empty receives below show that unanswered
    // cases got nothing and answered ones got exactly one text.
    askers.push_back(std::move(asker));
  }
  Uninit(context, false);
  for (size_t i = 0; i < askers.size(); ++i) EXPECT_TRUE(askers[i]->Recv(0).empty()) << cases[i].what;
  // Four cases are answered, so the handler ran four times.
  EXPECT_EQ(*store_state.calls, 4);
  // The name stays one escaped file name: nothing is made at the places it points to.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root.dir())) {
    EXPECT_NE(e.path().filename(), "evil") << e.path();
    EXPECT_NE(e.path().filename(), "x") << e.path();
  }
  // The escaped name must not resolve against any of these bases either.
  for (const auto& base : {root.dir(), root.dir() / "objects", root.dir().parent_path(),
                           std::filesystem::path("/dev/shm")}) {
    EXPECT_FALSE(std::filesystem::exists(base / "evil")) << base;
    EXPECT_FALSE(std::filesystem::exists(base / ".." / "evil")) << base;
  }
}

TEST(IpcRespond, NoAnswerOverOneMebibyteNorWhileStopping) {
  TempMachineRoot root;
  IpcContext context;
  std::promise<void> called;
  // Handler 1 signals that it ran, then returns a string whose JSON text, quotes included, is
  // kMaxAnswerBytes + 2 bytes long.
  context.queries().Register({1, [&called](const json&) {
                                called.set_value();
                                return json(std::string(kMaxAnswerBytes, 'x'));  // with its quotes: over
                              }});
  // Handler 2 would answer with a small value, 1.
  CountingHandler small{1};
  context.queries().Register({2, small.handler()});
  Init(context, VezkAppstore);
  ShmChannel asker;
  asker.Open("big", true);
  ASSERT_TRUE(asker.Connect(ShmChannel::kReceiver));
  auto request = [](int32_t id) {
    IpcPacket p(VezkInstaller, VezkAppstore, kMsgQuery, {{"data", nullptr}, {"query_id", id}}, false);
    p.from_process_id = 1;
    p.response_channel = "big";
    return PacketText(p);
  };
  // Sent while IPC runs; the handler runs, but its answer is too large to send.
  ReceiveText(context, request(1));
  ASSERT_EQ(called.get_future().wait_for(10s), std::future_status::ready);
  Uninit(context, false);  // the big answer's thread has ended
  // The oversized answer never reached the channel.
  EXPECT_TRUE(asker.Recv(0).empty());
  // Arrives after Uninit, so no handler may run for it.
  ReceiveText(context, request(2));
  // Waits 200 ms so that a late answer would have time to show up.
  EXPECT_TRUE(asker.Recv(200).empty());
  EXPECT_EQ(*small.calls, 0) << "no handler runs once IPC stops";
}
