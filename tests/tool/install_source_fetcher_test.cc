// The install-source query against the stand-in service.
#include "src/tool/install_source_fetcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"

namespace tool {

namespace {

using nlohmann::json;

// The query's path on the service; requests, faults and the production URL are all keyed by it.
constexpr char kInstallSourcePath[] = "/v3/pczqv_get_install_source";

class InstallSourceQuery : public ::testing::Test {
 protected:
  InstallSourceQuery() {
    base::MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
  }

  // Three sources: one whose value is an object, one whose value is JSON text inside a string, and
  // one whose id holds quotes.
  static json Config() {
    return {{"install_sources",
             {{"abc", {{"channel_id", 3001}, {"app_id", "com.example.game"}}},
              {"as-text", R"({"channel_id":3002,"display_name":"A \"quoted\" name"})"},
              {"say \"hi\"", R"({"channel_id":3003})"}}}};
  }

  // The result and what went to the standard output meanwhile.
  std::pair<std::string, std::string> Ask(const std::string& source_id) {
    // Catches what the fetcher prints on failure; a successful answer prints nothing.
    testing::internal::CaptureStdout();
    std::string result = RequestInstallSource(source_id);
    return {result, testing::internal::GetCapturedStdout()};
  }

  testing_support::TempMachineRoot root_;
  // Declared after root_, so the server starts inside the root that member initialisation has
  // already made.
  testing_support::Devserver server_{root_, Config()};
};

TEST_F(InstallSourceQuery, TheServicesSourceIsTheAnswer) {
  ASSERT_TRUE(server_.ready());
  auto [object_source, trace] = Ask("abc");
  EXPECT_EQ(json::parse(object_source), (json{{"channel_id", 3001}, {"app_id", "com.example.game"}}));
  EXPECT_EQ(trace, "");
  // A JSON text inside the string comes back with the string's escapes resolved.
  EXPECT_EQ(Ask("as-text").first, R"({"channel_id":3002,"display_name":"A \"quoted\" name"})");

  // Both asks went to the production listener; the body carries the id as JSON, and the business
  // id travels as a header.
  json requests = server_.RequestsTo(kInstallSourcePath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["listener"], "production");
  EXPECT_EQ(requests[0]["verdict"], "ok");
  EXPECT_EQ(requests[0]["body"], R"({"source_id":"abc"})");
  EXPECT_EQ(requests[0]["headers"]["ual-access-businessid"], "pc_zqv");

  // One cgi_monitor event per request, with result 0 for a completed request.
  const auto events = testing_support::ReadEventLog();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "cgi_monitor");
  EXPECT_EQ(events[0].params.at("cgi_request_url"), server_.ProductionUrl(kInstallSourcePath));
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "0");
}

TEST_F(InstallSourceQuery, AnAnswerWithoutATextSourceGivesNothingAndATrace) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    int status;
    const char* body;
  } cases[] = {
      {"null source", 200, R"({"source":null})"},
      {"no source", 200, R"({"data":1})"},
      {"a number", 200, R"({"source":1})"},
      {"not an object", 200, "[1]"},
      {"an error page", 502, "<html>Bad Gateway</html>"},
      {"no body", 200, ""},
  };
  // Each fault answers one request only, so the next case and the later asks get the configured
  // answer again.
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.AddFault({{"path", kInstallSourcePath}, {"times", 1}, {"status", c.status}, {"body", c.body}}));
    auto [result, trace] = Ask("abc");
    EXPECT_EQ(result, "") << c.name;
    // The trace is the URL, the request body and the reply body run together with no separator;
    // for the empty body it ends at the request body.
    EXPECT_EQ(trace, server_.ProductionUrl(kInstallSourcePath) + R"({"source_id":"abc"})" + c.body) << c.name;
  }
  // An id the service does not know.
  EXPECT_EQ(Ask("unknown").first, "");
  // The status is not examined: an error status that still carries a source gives it.
  ASSERT_TRUE(
      server_.AddFault({{"path", kInstallSourcePath}, {"times", 1}, {"status", 503}, {"body", R"({"source":"{}"})"}}));
  EXPECT_EQ(Ask("abc").first, "{}");
}

TEST_F(InstallSourceQuery, AQuoteInTheIdStaysInsideTheValue) {
  ASSERT_TRUE(server_.ready());
  EXPECT_EQ(Ask("say \"hi\"").first, R"({"channel_id":3003})");
  json request = server_.RequestsTo(kInstallSourcePath).back();
  // The quote is escaped in the request body, and parsing the body gives back the id unchanged.
  EXPECT_EQ(request["body"], R"({"source_id":"say \"hi\""})");
  EXPECT_EQ(json::parse(request["body"].get<std::string>())["source_id"], "say \"hi\"");
}

TEST_F(InstallSourceQuery, TheDebugSwitchAsksTheTestHost) {
  ASSERT_TRUE(server_.ready());
  // A nonzero api_debug_mode under the current user's key sends the query to the test listener
  // instead.
  ASSERT_TRUE(base::reg::SetQword(platform::Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", u"api_debug_mode", 1));
  EXPECT_NE(Ask("abc").first, "");
  json requests = server_.RequestsTo(kInstallSourcePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["listener"], "test");
}

TEST_F(InstallSourceQuery, NoServiceGivesNothing) {
  ASSERT_TRUE(server_.ready());
  // Stop returns 0 once the server is down; nothing answers afterwards.
  ASSERT_EQ(server_.Stop(), 0);
  auto [result, trace] = Ask("abc");
  EXPECT_EQ(result, "");
  // With no reply, the trace ends after the request body.
  EXPECT_EQ(trace, server_.ProductionUrl(kInstallSourcePath) + R"({"source_id":"abc"})");
  const auto events = testing_support::ReadEventLog();
  ASSERT_EQ(events.size(), 1u);
  // A result of -1 records a request that failed before any answer came.
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "-1");
  EXPECT_EQ(events[0].params.at("cgi_request_error_code"), "7");  // could not connect
}

}  // namespace

}  // namespace tool
