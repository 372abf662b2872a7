// How both HTTP stacks end a service answer that comes too slowly or is too long: within the
// query's time limit, and keeping no more than the size limit in memory.
#include <gtest/gtest.h>

#include <functional>

#include "base/product_env.h"
#include "common/portable/webclient/curl_client.h"
#include "common/portable/webclient/http_fallback.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"

namespace {

using nlohmann::json;
using web_client::HttpResponse;

// Any signed route: the fault answers in its place.
constexpr char kPath[] = "/v3/vezk_recall";

class AnswerLimits : public ::testing::Test {
 protected:
  AnswerLimits() {
    MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
  }

  testing_support::TempMachineRoot root_;
  testing_support::Devserver server_{root_};
};

TEST_F(AnswerLimits, EitherStackEndsATrickleAtTheQueryLimitAndDropsAnAnswerPastTheSizeLimit) {
  ASSERT_TRUE(server_.ready());
  root_.SetSettings({{"web_query_timeout_ms", 1500}});
  struct Stack {
    const char* name;
    std::function<HttpResponse(const std::string& url)> post;
    int32_t timed_out;
    int32_t too_long;
  } stacks[] = {
      {"libcurl", [](const std::string& url) { return web_client::curl::PostJson(url, "{}", 0, 0); },
       CURLE_OPERATION_TIMEDOUT, CURLE_WRITE_ERROR},
      {"second stack", [](const std::string& url) { return web_client::HttpFallbackPost(url, "{}"); }, 12002, 122},
  };
  constexpr int64_t kLimit = web_client::kMaxAnswerBytes;
  struct Case {
    const char* name;
    json fault;
    enum { kTimedOut, kTooLong, kWhole } outcome;
  } cases[] = {
      // 200 seconds of answer at that pace, were it not cut.
      {"a trickle of 2 bytes a second", {{"body", R"({"code":0})"}, {"size", 400}, {"rate", 2}}, Case::kTimedOut},
      {"one byte past the size limit", {{"size", kLimit + 1}}, Case::kTooLong},
      {"500 MB", {{"size", int64_t{500} << 20}}, Case::kTooLong},
      {"exactly the size limit", {{"body", "0123456789abcdef"}, {"size", kLimit}}, Case::kWhole},
  };
  for (const Stack& stack : stacks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(stack.name) + ": " + c.name);
      ASSERT_TRUE(server_.Control({{"reset", true}}));
      json fault = c.fault;
      fault["path"] = kPath;
      fault["times"] = 1;
      ASSERT_TRUE(server_.AddFault(fault));
      const HttpResponse response = stack.post(server_.ProductionUrl(kPath));
      EXPECT_EQ(response.http_code, 200);
      switch (c.outcome) {
        case Case::kTimedOut:
          EXPECT_EQ(response.error_code, stack.timed_out);
          EXPECT_LT(response.body.size(), 400u);
          break;
        case Case::kTooLong:
          EXPECT_EQ(response.error_code, stack.too_long);
          EXPECT_EQ(response.body, "");
          break;
        case Case::kWhole:
          EXPECT_EQ(response.error_code, 0);
          ASSERT_EQ(response.body.size(), web_client::kMaxAnswerBytes);
          EXPECT_EQ(response.body.substr(kLimit - 16), "0123456789abcdef");
          break;
      }
      EXPECT_EQ(web_client::FailsResponseCheck(response), c.outcome != Case::kWhole);
    }
  }
}

}  // namespace
