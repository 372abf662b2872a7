// How both HTTP stacks end a service answer that comes too slowly or is too long: within the
// query's time limit, and keeping no more than the size limit of its head or body in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "common/portable/webclient/curl_client.h"
#include "common/portable/webclient/http_fallback.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"

namespace common {

namespace {

using nlohmann::json;
using web_client::HttpResponse;

// Any signed route: the fault answers in its place.
constexpr char kPath[] = "/v3/vezk_recall";

class AnswerLimits : public ::testing::Test {
 protected:
  AnswerLimits() {
    base::MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
  }

  testing_support::TempMachineRoot root_;
  testing_support::Devserver server_{root_};
};

TEST_F(AnswerLimits, EitherStackEndsATrickleAtTheQueryLimitAndCutsAnAnswerPastTheSizeLimit) {
  ASSERT_TRUE(server_.ready());
  // What each stack gives for an answer that ran out of time, a body too long, a head too long.
  struct Outcome {
    int32_t http_code;  // not judged for a time-out: a busy machine may not even have the head by then
    int32_t error_code;
    int32_t other_error_code = -1;  // one the stack may give instead
  };
  struct Stack {
    const char* name;
    std::function<HttpResponse(const std::string& url)> post;
    Outcome timed_out, body_too_long, head_too_long;
  } stacks[] = {
      // libcurl's own bound on a head (300 KB, error 56) may come before ours (23).
      {"libcurl", [](const std::string& url) { return web_client::curl::PostJson(url, "{}", 0, 0); },
       {200, CURLE_OPERATION_TIMEDOUT}, {200, CURLE_WRITE_ERROR}, {200, CURLE_WRITE_ERROR, CURLE_RECV_ERROR}},
      // A head that never ends gives no status: each of the three sends is cut alike.
      {"second stack", [](const std::string& url) { return web_client::HttpFallbackPost(url, "{}"); },
       {200, 12002}, {200, 122}, {404, 12183}},
  };
  constexpr int64_t kLimit = web_client::kMaxAnswerBytes;
  enum Kind { kTimedOut, kBodyTooLong, kHeadTooLong, kWhole };
  struct Case {
    const char* name;
    json fault;
    Kind kind;
  } cases[] = {
      // 200 seconds of answer at that pace, were it not cut.
      {"a trickle of 2 bytes a second", {{"body", R"({"code":0})"}, {"size", 400}, {"rate", 2}}, kTimedOut},
      {"a body one byte past the size limit", {{"size", kLimit + 1}}, kBodyTooLong},
      {"a body of 500 MB", {{"size", int64_t{500} << 20}}, kBodyTooLong},
      {"5 MB of header lines", {{"header_bytes", int64_t{5} << 20}}, kHeadTooLong},
      {"a body of exactly the size limit", {{"body", "0123456789abcdef"}, {"size", kLimit}}, kWhole},
  };
  for (const Stack& stack : stacks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(stack.name) + ": " + c.name);
      ASSERT_TRUE(server_.Control({{"reset", true}}));
      // A short limit only where it is what ends the answer: a long one lets the rest come whole
      // however busy the machine.
      root_.SetSettings({{"web_query_timeout_ms", c.kind == kTimedOut ? 2000 : 30000}});
      json fault = c.fault;
      fault["path"] = kPath;
      ASSERT_TRUE(server_.AddFault(fault));
      const HttpResponse response = stack.post(server_.ProductionUrl(kPath));
      switch (c.kind) {
        case kTimedOut:
          EXPECT_EQ(response.error_code, stack.timed_out.error_code);
          EXPECT_LT(response.body.size(), 400u);
          break;
        case kBodyTooLong:
          EXPECT_EQ(response.http_code, stack.body_too_long.http_code);
          EXPECT_EQ(response.error_code, stack.body_too_long.error_code);
          EXPECT_EQ(response.body, "");
          break;
        case kHeadTooLong:
          EXPECT_EQ(response.http_code, stack.head_too_long.http_code);
          EXPECT_THAT(response.error_code,
                      ::testing::AnyOf(stack.head_too_long.error_code, stack.head_too_long.other_error_code));
          EXPECT_LE(response.header.size(), web_client::kMaxAnswerBytes);
          break;
        case kWhole:
          EXPECT_EQ(response.http_code, 200);
          EXPECT_EQ(response.error_code, 0);
          ASSERT_EQ(response.body.size(), web_client::kMaxAnswerBytes);
          EXPECT_EQ(response.body.substr(kLimit - 16), "0123456789abcdef");
          break;
      }
      EXPECT_EQ(web_client::FailsResponseCheck(response), c.kind != kWhole);
    }
  }
}

}  // namespace

}  // namespace common
