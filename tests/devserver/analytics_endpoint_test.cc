// The stand-in's analytics endpoint, driven with frames that the analytics client's own packaging
// code builds and replies judged by the client's own reply check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/key_material.h"
#include "report_sdk/report/reply_check.h"
#include "report_sdk/report/request_package.h"
#include "report_sdk/report/signet_config.h"
#include "tests/support/devserver.h"
#include "tests/support/temp_machine_root.h"
#include "tools/devserver/analytics_endpoint.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kAppKey[] = "TSRTESTAPPKEY026";
constexpr milliseconds kPatience{30000};

// How a connection ended, seen from the client.
enum class End { kClosed, kReset, kStillOpen };

// One client connection to the endpoint, on a plain blocking socket.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) connect_error_ = errno;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int connect_error() const { return connect_error_; }

  // Sends the bytes; false once the server has stopped taking them.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  void EndRequest() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the server closes or resets the connection, or `wait` passes; stops early once a
  // whole reply frame has come when `frame_is_enough`.
  End Read(milliseconds wait, bool frame_is_enough = false) {
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
      if (frame_is_enough && reply_.size() >= 2 &&
          reply_.size() >= static_cast<size_t>(static_cast<uint8_t>(reply_[0]) << 8 | static_cast<uint8_t>(reply_[1]))) {
        return End::kStillOpen;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      pollfd fds = {fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&fds, 1, static_cast<int>(left)) == 0) return End::kStillOpen;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n == 0) return End::kClosed;
      if (n < 0) return errno == ECONNRESET ? End::kReset : End::kClosed;
      reply_.append(buffer, static_cast<size_t>(n));
    }
  }
  const std::string& reply() const { return reply_; }

 private:
  int fd_ = -1;
  int connect_error_ = 0;
  std::string reply_;
};

class AnalyticsEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    report_sdk::SignetConfig config;
    config.app_key = kAppKey;
    report_sdk::StoreSignetConfig(config);
    ASSERT_TRUE(server_.ready());
  }

  // The frame the client packs for the event.
  static std::string Frame(const std::string& event_code, const report_sdk::SignetParams& params) {
    std::string body;
    EXPECT_TRUE(report_sdk::PackRequestBody(event_code, params, &body)) << event_code;
    return body;
  }
  static std::string Frame(const std::string& log_id, int seq) {
    return Frame("installer_stage", {{"log_id", log_id}, {"seq", std::to_string(seq)}, {"report_count", "0"}});
  }

  // A whole request and everything that comes back, with how it ended.
  struct Outcome {
    End end;
    std::string reply;
  };
  Outcome Exchange(const std::string& request) const {
    Connection connection(server_.analytics_port());
    EXPECT_EQ(connection.connect_error(), 0);
    connection.Send(request);
    connection.EndRequest();
    const End end = connection.Read(kPatience);
    return {end, connection.reply()};
  }

  static report_sdk::ReplyVerdict Verdict(const std::string& reply) {
    return report_sdk::CheckReply(reply, Signet::KeyMaterial::Instance().session_key());
  }

  // The endpoint's counters once no connection is being served.
  json SettledStats() const {
    const Clock::time_point until = Clock::now() + kPatience;
    json stats = server_.AnalyticsStats();
    while (stats.value("in_progress", -1) != 0 && Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(20));
      stats = server_.AnalyticsStats();
    }
    return stats;
  }

  testing_support::TempMachineRoot root_;
  testing_support::Devserver server_{root_};
};

TEST_F(AnalyticsEndpointTest, ClientFindsTheEndpointThroughTheMachineRootSettings) {
  const report_sdk::SignetConfig config = report_sdk::SignetConfigFromSettings();
  EXPECT_EQ(config.report_host, "127.0.0.1");
  EXPECT_EQ(config.report_port, server_.analytics_port());
  EXPECT_NE(server_.analytics_port(), report_sdk::analytics_settings::kDefaultPort);
}

TEST_F(AnalyticsEndpointTest, RecordsEachDeliveredEventAndKeepsDuplicates) {
  const std::string first = Frame("6B29FC40-CA47-1067-B31D-00DD010662DA", 0);
  const std::vector<std::string> requests = {
      first, Frame("0F8FAD5B-D9CB-469F-A165-70867728950E", 1),
      Frame("click", {{"log_id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"}, {"seq", "2"}, {"text", "a=b&c\nd"}}),
      first};
  for (const std::string& request : requests) {
    const Outcome outcome = Exchange(request);
    EXPECT_EQ(outcome.end, End::kClosed);
    EXPECT_EQ(Verdict(outcome.reply), report_sdk::ReplyVerdict::kDelivered);
  }

  // Each line is in the file before its reply leaves.
  const std::vector<json> events = server_.AnalyticsEvents();
  ASSERT_EQ(events.size(), 4u);
  std::vector<json> seqs;
  for (const json& event : events) {
    seqs.push_back(event["seq"]);
    EXPECT_EQ(event["app_key"], kAppKey);
    EXPECT_EQ(event["sdk_version"], "1.1.2.3");
    EXPECT_EQ(event["reply"], "ok");
    EXPECT_GT(event["event_time"].get<int64_t>(), 0);
  }
  EXPECT_EQ(seqs, (std::vector<json>{0, 1, 2, 0}));
  EXPECT_EQ(events[0]["log_id"], "6B29FC40-CA47-1067-B31D-00DD010662DA");
  EXPECT_EQ(events[3]["log_id"], events[0]["log_id"]);
  EXPECT_NE(events[3]["connection"], events[0]["connection"]);
  EXPECT_EQ(events[0]["event_code"], "installer_stage");
  EXPECT_EQ(events[0]["report_count"], 0);
  EXPECT_EQ(events[0]["frame_size"], first.size());
  // Values as the client escaped them; a counter that is absent is null.
  EXPECT_EQ(events[2]["event_code"], "click");
  EXPECT_EQ(events[2]["params"]["text"], "a%3Db%26c d");
  EXPECT_TRUE(events[2]["report_count"].is_null());

  const json stats = SettledStats();
  EXPECT_EQ(stats["requests"], 4);
  EXPECT_EQ(stats["events"], 4);
  EXPECT_EQ(stats["unique_log_ids"], 3);
  EXPECT_EQ(stats["duplicates"], 1);
  EXPECT_EQ(stats["replies"], (json{{"ok", 4}}));
}

TEST_F(AnalyticsEndpointTest, FaultModesBehaveAsNamed) {
  struct Case {
    json rule;
    End end;                             // how the connection ends
    std::optional<report_sdk::ReplyVerdict> verdict;  // of what came back (none: the connection was reset)
    milliseconds at_least{0};            // before the reply
  };
  const Case cases[] = {
      {{{"mode", "reply-fail"}}, End::kClosed, report_sdk::ReplyVerdict::kRefused},
      {{{"mode", "close-silent"}}, End::kClosed, report_sdk::ReplyVerdict::kEmpty},
      {{{"mode", "garbage"}}, End::kClosed, report_sdk::ReplyVerdict::kUndecodable},
      {{{"mode", "hold-open"}}, End::kStillOpen, report_sdk::ReplyVerdict::kDelivered},
      {{{"mode", "reset"}}, End::kReset, std::nullopt},
      {{{"mode", "delay"}, {"delay_ms", 400}}, End::kClosed, report_sdk::ReplyVerdict::kDelivered, milliseconds(400)},
      {{{"mode", "reply-fail"}, {"delay_ms", 300}},
       End::kClosed,
       report_sdk::ReplyVerdict::kRefused,
       milliseconds(300)},
  };
  int seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.dump());
    ASSERT_TRUE(server_.AnalyticsControl({{"reset", true}}));
    json rule = c.rule;
    rule["times"] = 1;
    ASSERT_TRUE(server_.AddAnalyticsFault(rule));
    const std::string log_id = "LOG-" + std::to_string(seq);

    Connection connection(server_.analytics_port());
    ASSERT_EQ(connection.connect_error(), 0);
    const Clock::time_point sent = Clock::now();
    connection.Send(Frame(log_id, seq++));
    connection.EndRequest();
    const bool held = c.end == End::kStillOpen;
    End end = connection.Read(kPatience, /*frame_is_enough=*/held);
    EXPECT_GE(Clock::now() - sent, c.at_least);
    // Held open: the reply came whole, and the server is still not closing.
    if (held && end == End::kStillOpen) {
      end = connection.Read(milliseconds(500));
    }
    EXPECT_EQ(end, c.end);
    if (c.verdict) {
      EXPECT_EQ(Verdict(connection.reply()), *c.verdict);
    }

    // The event was received all the same, and the fault was used up: the next request is answered.
    const std::vector<json> events = server_.AnalyticsEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["log_id"], log_id);
    EXPECT_EQ(events.back()["reply"], c.rule["mode"]);
    const Outcome next = Exchange(Frame(log_id, seq++));
    EXPECT_EQ(Verdict(next.reply), report_sdk::ReplyVerdict::kDelivered);
  }
  // A held connection ends when its client goes.
  EXPECT_EQ(SettledStats()["in_progress"], 0);
}

TEST_F(AnalyticsEndpointTest, RefusalClosesThePortUntilReset) {
  ASSERT_TRUE(server_.AddAnalyticsFault({{"mode", "refuse"}}));
  EXPECT_TRUE(server_.AnalyticsStats()["refusing"].get<bool>());
  for (int attempt = 0; attempt < 3; ++attempt) {
    Connection refused(server_.analytics_port());
    EXPECT_EQ(refused.connect_error(), ECONNREFUSED);
  }
  // Other rules come and go without ending the refusal.
  ASSERT_TRUE(server_.AddAnalyticsFault({{"mode", "garbage"}, {"times", 1}}));
  EXPECT_EQ(Connection(server_.analytics_port()).connect_error(), ECONNREFUSED);

  ASSERT_TRUE(server_.AnalyticsControl({{"reset", true}}));
  EXPECT_FALSE(server_.AnalyticsStats()["refusing"].get<bool>());
  const Outcome outcome = Exchange(Frame("AFTER", 0));
  EXPECT_EQ(Verdict(outcome.reply), report_sdk::ReplyVerdict::kDelivered);
  EXPECT_EQ(SettledStats()["connections"], 1);
}

TEST_F(AnalyticsEndpointTest, RulesPickTheirRequestsByEventCodeAndLogId) {
  ASSERT_TRUE(server_.AddAnalyticsFault({{"mode", "reply-fail"}, {"log_id", "A"}, {"times", 2}}));
  ASSERT_TRUE(server_.AddAnalyticsFault({{"mode", "close-silent"}, {"event_code", "crash"}}));
  struct Step {
    std::string event_code;
    std::string log_id;
    report_sdk::ReplyVerdict verdict;
  };
  const Step steps[] = {
      {"installer_stage", "B", report_sdk::ReplyVerdict::kDelivered},
      {"installer_stage", "A", report_sdk::ReplyVerdict::kRefused},
      {"crash", "C", report_sdk::ReplyVerdict::kEmpty},
      {"installer_stage", "A", report_sdk::ReplyVerdict::kRefused},
      {"installer_stage", "A", report_sdk::ReplyVerdict::kDelivered},  // its two times are used up
      {"crash", "A", report_sdk::ReplyVerdict::kEmpty},                // without a limit it stays
  };
  for (const Step& step : steps) {
    const Outcome outcome = Exchange(Frame(step.event_code, {{"log_id", step.log_id}}));
    EXPECT_EQ(Verdict(outcome.reply), step.verdict) << step.event_code << " " << step.log_id;
  }
  EXPECT_EQ(SettledStats()["replies"], (json{{"ok", 2}, {"reply-fail", 2}, {"close-silent", 2}}));
}

TEST_F(AnalyticsEndpointTest, WrongRulesAndCommandsAreRefused) {
  ASSERT_TRUE(server_.AddAnalyticsFault({{"mode", "garbage"}, {"times", 1}}));
  const json wrong[] = {
      {{"reset", true}, {"fault", {{"mode", "refuse"}, {"times", 2}}}},
      {{"reset", true}, {"request_timeout_ms", -5}},
      {{"fault", {{"mode", "explode"}}}},
      {{"fault", {{"times", 1}}}},
      {{"fault", {{"mode", "reply-fail"}, {"times", 0}}}},
      {{"fault", {{"mode", "reply-fail"}, {"time", 2}}}},  // a misspelt limit would fault every request
      {{"fault", {{"mode", "reply-fail"}, {"delay_ms", -1}}}},
      {{"fault", {{"mode", "reply-fail"}, {"log_id", 7}}}},
      {{"fault", {{"mode", "delay"}}}},
      {{"fault", {{"mode", "reply-fail"}, {"hold_ms", 100}}}},
      {{"fault", {{"mode", "hold-open"}, {"hold_ms", 0}}}},
      {{"fault", {{"mode", "refuse"}, {"times", 1}}}},
      {{"fault", "reply-fail"}},
      {{"request_timeout_ms", 0}},
      {{"request_timeout_ms", "fast"}},
      json::array(),
  };
  for (const json& command : wrong) EXPECT_FALSE(server_.AnalyticsControl(command)) << command.dump();
  // None of them took effect, not even in part: the rule from before is still there.
  EXPECT_EQ(Verdict(Exchange(Frame("X", 0)).reply), report_sdk::ReplyVerdict::kUndecodable);
  EXPECT_EQ(Verdict(Exchange(Frame("X", 1)).reply), report_sdk::ReplyVerdict::kDelivered);
  EXPECT_FALSE(server_.AnalyticsStats()["refusing"].get<bool>());
}

TEST_F(AnalyticsEndpointTest, UndecodableRequestsGetNoReplyAndLeaveNoEvent) {
  const std::string good = Frame("GOOD", 0);
  auto changed = [&good](size_t at) {
    std::string frame = good;
    frame[at] = static_cast<char>(frame[at] ^ 0x01);
    return frame;
  };
  const size_t sig_key_at = good.find(Signet::KeyMaterial::Instance().wrapped_key());
  ASSERT_NE(sig_key_at, std::string::npos);
  // Of a wrap's length but above any 1024-bit modulus, so it never unwraps; a changed character of this
  // process's own wrap would leave the outcome to the key the process happened to make.
  std::string unwrappable = good;
  unwrappable.replace(sig_key_at, Signet::kWrappedKeySize, base::Base64Encode(std::string(128, '\xFF').data(), 128));
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"nothing at all", ""},
      {"text", "GET / HTTP/1.1\r\n\r\n"},
      {"a frame around junk", std::string("\x00\x09junk\xFF\r\n", 9)},
      {"cut short", good.substr(0, good.size() / 2)},
      {"size field off by one", changed(1)},
      {"no line end", good.substr(0, good.size() - 2) + "\n\n"},
      {"sig_key that does not unwrap", unwrappable},
      // Within the last two blocks, which hold the end of the compressed stream and its check.
      {"body that does not decrypt", changed(good.size() - 22)},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Exchange(c.request);
    EXPECT_EQ(outcome.end, End::kClosed) << c.what;
    EXPECT_EQ(outcome.reply, "") << c.what;
  }
  const json stats = SettledStats();
  EXPECT_EQ(stats["undecodable"], std::size(cases));
  EXPECT_EQ(stats["requests"], 0);
  EXPECT_TRUE(server_.AnalyticsEvents().empty());
  // The endpoint goes on as before.
  EXPECT_EQ(Verdict(Exchange(good).reply), report_sdk::ReplyVerdict::kDelivered);
  EXPECT_EQ(server_.AnalyticsEvents().size(), 1u);
}

TEST_F(AnalyticsEndpointTest, OversizeAndEndlessRequestsAreCutOff) {
  // A stream far longer than any frame: the endpoint stops reading and resets the connection
  // rather than keep it all.
  {
    Connection flood(server_.analytics_port());
    ASSERT_EQ(flood.connect_error(), 0);
    const std::string chunk(64 * 1024, 'x');
    bool taken = true;
    for (int i = 0; i < 256 && taken; ++i) taken = flood.Send(chunk);  // 16 MiB at most
    EXPECT_FALSE(taken);
  }
  // Requests that never end, more of them than the endpoint serves at once: each is dropped at
  // the request time-out, and none holds the others up for good.
  ASSERT_TRUE(server_.AnalyticsControl({{"request_timeout_ms", 300}}));
  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < devserver::AnalyticsEndpoint::kMaxConnections + 8; ++i) {
    silent.push_back(std::make_unique<Connection>(server_.analytics_port()));
    ASSERT_EQ(silent.back()->connect_error(), 0);
    silent.back()->Send("\x01");
  }
  for (auto& connection : silent) EXPECT_EQ(connection->Read(kPatience), End::kClosed);
  ASSERT_TRUE(server_.AnalyticsControl({{"request_timeout_ms", 10000}}));

  EXPECT_EQ(Verdict(Exchange(Frame("AFTER", 0)).reply), report_sdk::ReplyVerdict::kDelivered);
  const json stats = SettledStats();
  EXPECT_EQ(stats["oversize"], 1);
  EXPECT_EQ(stats["timeouts"], static_cast<int>(silent.size()));
  EXPECT_EQ(stats["requests"], 1);
}

TEST_F(AnalyticsEndpointTest, StopEndsHeldAndDelayedConnections) {
  // Both would last a minute; the stop ends them at once (it gives up after 30 s with -1).
  ASSERT_TRUE(server_.AddAnalyticsFault({{"mode", "hold-open"}, {"event_code", "held"}, {"hold_ms", 60000}}));
  ASSERT_TRUE(server_.AddAnalyticsFault({{"mode", "delay"}, {"delay_ms", 60000}}));
  Connection held(server_.analytics_port());
  held.Send(Frame("held", {{"log_id", "H"}}));
  held.EndRequest();
  ASSERT_EQ(held.Read(kPatience, /*frame_is_enough=*/true), End::kStillOpen);
  Connection delayed(server_.analytics_port());
  delayed.Send(Frame("late", {{"log_id", "L"}}));
  delayed.EndRequest();
  const Clock::time_point until = Clock::now() + kPatience;
  while (server_.AnalyticsEvents().size() < 2 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(server_.AnalyticsEvents().size(), 2u);

  EXPECT_EQ(server_.Stop(), 0);
  EXPECT_EQ(held.Read(kPatience), End::kClosed);
  EXPECT_EQ(delayed.Read(kPatience), End::kClosed);
  EXPECT_EQ(delayed.reply(), "");
}

}  // namespace

namespace {

TEST(AnalyticsEventLine, CountersAreNumbersOnlyWhenTheyAreDecimal) {
  struct Case {
    std::optional<std::string> sent;
    json recorded;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"999999999999999999", 999999999999999999},
      {"99999999999999999999", "99999999999999999999"},  // beyond a 64-bit number: kept as text
      {"-1", "-1"},
      {"1x", "1x"},
      {"", ""},
      {std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    signet_standin::DecodedEvent event{"ev", 5, {{"log_id", "L"}}};
    if (c.sent) {
      event.params.emplace_back("report_count", *c.sent);
      event.params.emplace_back("seq", *c.sent);
    }
    signet_standin::DecodedRequest request;
    request.app_key = "K";
    const json line =
        devserver::AnalyticsEventLine(request, event, 3, 100, devserver::AnalyticsMode::kReplyFail, 1234);
    EXPECT_EQ(line["seq"], c.recorded) << c.sent.value_or("(absent)");
    EXPECT_EQ(line["report_count"], c.recorded) << c.sent.value_or("(absent)");
    EXPECT_EQ(line["reply"], "reply-fail");
    EXPECT_EQ(line["log_id"], "L");
  }
}

}  // namespace
