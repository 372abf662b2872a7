// The "cgi_monitor" event of a finished request.
#include <gtest/gtest.h>

#include "common/portable/webclient/cgi_monitor.h"
#include "tests/support/event_log.h"
#include "tests/support/run_program.h"

namespace common {

namespace {

using web_client::CgiMonitor;
using web_client::HttpResponse;
using Params = std::map<std::string, std::string>;

class CgiMonitorEvents : public ::testing::Test {
 protected:
  CgiMonitorEvents() { testing_support::EnableEventLog(root_); }

  // The one event `monitor` reports for `response`.
  Params ReportOne(CgiMonitor monitor, const HttpResponse& response) {
    // Takes the count first, so that only events added by this Report are judged, whatever earlier
    // tests logged.
    const size_t before = testing_support::ReadEventLog().size();
    monitor.Report(response);
    const auto events = testing_support::ReadEventLog();
    EXPECT_EQ(events.size(), before + 1);
    // Returns an empty map when Report did not add exactly one event, so the caller's size check
    // fails instead of reading some other event.
    if (events.size() != before + 1) return {};
    EXPECT_EQ(events.back().event, "cgi_monitor");
    return events.back().params;
  }

  testing_support::TempMachineRoot root_;
};

// Body and header default to empty, as a failed connection or an empty answer would leave them.
HttpResponse Response(int32_t http_code, int32_t error_code, std::string body = "", std::string header = "") {
  HttpResponse response;
  response.http_code = http_code;
  response.error_code = error_code;
  response.body = std::move(body);
  response.header = std::move(header);
  return response;
}

TEST_F(CgiMonitorEvents, SuccessCarriesTheSixCommonKeys) {
  // A 200 with an empty body is a success here, though a JSON query calls it failed.
  struct Case {
    const char* name;
    CgiMonitor monitor;
    HttpResponse response;
    const char* method;
  } cases[] = {
      {"post, empty body", CgiMonitor("https://h/v3/a", R"({"x":1})"), Response(200, 0), "Post"},
      {"post, 399", CgiMonitor("https://h/v3/a", "{}"), Response(399, 0, "body"), "Post"},
      {"download", CgiMonitor("https://h/files/a.png"), Response(200, 0), "Download"},
  };
  // Takes each case by non-const reference because its monitor is moved into ReportOne.
  for (Case& c : cases) {
    Params params = ReportOne(std::move(c.monitor), c.response);
    ASSERT_EQ(params.size(), 6u) << c.name;
    EXPECT_EQ(params["cgi_request_method"], c.method) << c.name;
    // A status of 399 with no error still reports success, and so does a 200 with an empty body.
    EXPECT_EQ(params["cgi_request_result"], "0") << c.name;
    EXPECT_EQ(params["type"], "1") << c.name;
    // The duration and the counter change from run to run, so each is only checked to parse as an
    // unsigned number.
    EXPECT_NO_THROW(std::stoull(params.at("cgi_request_comsume"))) << c.name;
    EXPECT_NO_THROW(std::stoull(params.at("count"))) << c.name;
  }
}

TEST_F(CgiMonitorEvents, FailureAddsTheRequestAndTheWholeResponse) {
  struct Case {
    const char* name;
    CgiMonitor monitor;
    HttpResponse response;
    Params want;
  } cases[] = {
      {"404 page", CgiMonitor("https://h/v3/a", R"({"q":1})"), Response(404, 0, "<html>404</html>", "HTTP/1.1 404\r\n\r\n"),
       {{"cgi_request_body", R"({"q":1})"}, {"cgi_request_http_code", "404"}, {"cgi_request_error_code", "0"},
        {"cgi_request_response_body", "<html>404</html>"}, {"cgi_request_response_header", "HTTP/1.1 404\r\n\r\n"}}},
      {"connect failure", CgiMonitor("https://h/v3/a", "{}"), Response(0, 7),
       {{"cgi_request_body", "{}"}, {"cgi_request_http_code", "0"}, {"cgi_request_error_code", "7"},
        {"cgi_request_response_body", ""}, {"cgi_request_response_header", ""}}},
      {"download 500", CgiMonitor("https://h/files/a"), Response(500, 0, "", "HTTP/1.1 500\r\n"),
       {{"cgi_request_body", "null"}, {"cgi_request_http_code", "500"}, {"cgi_request_error_code", "0"},
        {"cgi_request_response_body", ""}, {"cgi_request_response_header", "HTTP/1.1 500\r\n"}}},
  };
  for (Case& c : cases) {
    Params params = ReportOne(std::move(c.monitor), c.response);
    // Eleven keys means the six common ones plus the five in `want`. A download monitor, made with
    // no request body, reports that body as the string null.
    ASSERT_EQ(params.size(), 11u) << c.name;
    EXPECT_EQ(params["cgi_request_result"], "-1") << c.name;
    // Only the scheme and host prefix of the URL is compared.
    EXPECT_EQ(params["cgi_request_url"].substr(0, 9), "https://h") << c.name;
    for (const auto& [key, value] : c.want) EXPECT_EQ(params[key], value) << c.name << " " << key;
  }
}

TEST_F(CgiMonitorEvents, EveryRequestTakesTheNextNumber) {
  // The numbers run on across failures: the second request fails with error 28 between two
  // successes.
  const Params first = ReportOne(CgiMonitor("https://h/a"), Response(200, 0));
  const Params second = ReportOne(CgiMonitor("https://h/b", "{}"), Response(0, 28));
  const Params third = ReportOne(CgiMonitor("https://h/c", "{}"), Response(200, 0, "x"));
  EXPECT_EQ(std::stoull(second.at("count")), std::stoull(first.at("count")) + 1);
  EXPECT_EQ(std::stoull(third.at("count")), std::stoull(second.at("count")) + 1);
}

// Run in a process of its own, so that its requests are the process's first.
TEST_F(CgiMonitorEvents, FirstRequestOfAProcessIsNumberOne) {
  // An empty mark means this is the parent run, which reruns only this test in a child marked
  // "first" and passes if the child exits with 0, showing its output otherwise.
  if (testing_support::ChildMark().empty()) {
    const testing_support::ProgramRun run =
        testing_support::RunTestInChild("CgiMonitorEvents.FirstRequestOfAProcessIsNumberOne", "first");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    return;
  }
  // In the child the numbering starts at 1 and steps by one, whether or not the request failed.
  EXPECT_EQ(ReportOne(CgiMonitor("https://h/a"), Response(404, 0)).at("count"), "1");
  EXPECT_EQ(ReportOne(CgiMonitor("https://h/a"), Response(200, 0)).at("count"), "2");
}

}  // namespace

}  // namespace common
