// One upload attempt against each way a server can answer: what the uploader reports, and what the
// reply check makes of what came back.
#include "report_sdk/report/uploaders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/signet_request.h"
#include "report_sdk/report/utils/log/log.h"
#include "tests/report_sdk/analytics_test_server.h"
#include "tests/support/temp_machine_root.h"

using report_sdk::report_sdk_test::AnalyticsTestServer;
using report_sdk::report_sdk_test::Answer;

namespace report_sdk {

namespace {

class TcpUploaderTest : public testing::Test {
 protected:
  TcpUploaderTest() { Signet::SetLoggingOff(); }

  std::shared_ptr<SignetRequest> Request() {
    return MakeSignetRequest("installer_stage", {{"log_id", "AAAA"}, {"seq", "0"}, {"report_count", "0"}});
  }

  testing_support::TempMachineRoot root_;
  AnalyticsTestServer server_;
  // The transport runs: the long limits (3 s) apply, so a slow machine's answer is still in time.
  std::atomic<bool> running_{true};
};

struct AnswerCase {
  const char* name;
  Answer answer;
  bool uploaded;   // the body went out and the reply was read to the server's close
  bool delivered;  // the reply check's verdict
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class TcpUploaderAnswers : public TcpUploaderTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(TcpUploaderAnswers, UploadAndVerdict) {
  const AnswerCase& c = GetParam();
  server_.AnswerWith(c.answer);
  auto request = Request();
  std::string reply;
  TcpUploader uploader;
  EXPECT_EQ(uploader.Upload("127.0.0.1", server_.port(), request->body, &reply, running_), c.uploaded);
  if (c.uploaded) {
    EXPECT_EQ(request->CheckResponse(reply), c.delivered);
  }
  if (c.answer != Answer::kNoRead) {
    ASSERT_EQ(server_.Arrivals().size(), 1u) << "the whole frame reached the server and decoded";
    EXPECT_EQ(server_.Arrivals()[0].log_id, "AAAA");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, TcpUploaderAnswers,
    testing::Values(AnswerCase{"Delivered", Answer::kDelivered, true, true},
                    AnswerCase{"ResultMinusOne", Answer::kReplyFail, true, false},
                    // Nothing or noise back proves nothing: anything that listens could answer so.
                    AnswerCase{"ClosedWithoutReply", Answer::kCloseSilent, true, false},
                    AnswerCase{"BytesThatAreNoReply", Answer::kGarbage, true, false},
                    // The reply came, but the connection stays open past the receive limit.
                    AnswerCase{"ReplyOnAConnectionKeptOpen", Answer::kHoldOpen, false, false},
                    AnswerCase{"ResetAfterReading", Answer::kReset, false, false},
                    AnswerCase{"NeverReadsNorAnswers", Answer::kNoRead, false, false}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(TcpUploaderTest, RefusedConnectionAndEmptyBodyFailWithoutSending) {
  auto request = Request();
  std::string reply;
  TcpUploader uploader;
  server_.Refuse();
  EXPECT_FALSE(uploader.Upload("127.0.0.1", server_.port(), request->body, &reply, running_));
  server_.Listen();
  EXPECT_FALSE(uploader.Upload("127.0.0.1", server_.port(), "", &reply, running_));
  EXPECT_FALSE(uploader.Upload("", server_.port(), request->body, &reply, running_)) << "a host that does not resolve";
  EXPECT_TRUE(server_.Arrivals().empty());
  EXPECT_TRUE(reply.empty());
}

TEST_F(TcpUploaderTest, HttpUploaderNeverDelivers) {
  auto request = Request();
  std::string reply;
  EXPECT_FALSE(MakeUploader(0)->Upload("127.0.0.1", server_.port(), request->body, &reply, running_));
  EXPECT_FALSE(MakeUploader(2)->Upload("127.0.0.1", server_.port(), request->body, &reply, running_));
  EXPECT_TRUE(MakeUploader(1)->Upload("127.0.0.1", server_.port(), request->body, &reply, running_));
  EXPECT_EQ(server_.Arrivals().size(), 1u) << "only the TCP uploader reached the server";
}

// A wait that began with the long limit ends soon after the transport starts stopping.
TEST_F(TcpUploaderTest, AWaitUnderWayShortensWhenTheStopBegins) {
  server_.AnswerWith(Answer::kNoRead);
  std::atomic<bool> running{true};
  auto request = Request();
  std::string reply;
  std::atomic<bool> done{false};
  std::thread attempt([&] {
    TcpUploader().Upload("127.0.0.1", server_.port(), request->body, &reply, running);
    done = true;
  });
  // Still waiting while the transport runs (its limit is seconds long).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  const auto stop_began = std::chrono::steady_clock::now();
  running = false;
  attempt.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, std::chrono::milliseconds(2500))
      << "the short limit (0.5 s) applies from the stop, not the long one (3 s)";
}

}  // namespace

}  // namespace report_sdk
