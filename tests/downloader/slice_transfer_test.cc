/*
 * Checks that a slice planned by SliceManager and started on a shared curl multi handle asks a
 * local range server only for the bytes it still lacks, and that stopping it writes those bytes
 * into the temporary file at the slice's offsets. The fixture serves 300000 pseudo-random bytes
 * and plans three 100000-byte slices, as the expected ranges show. Some tests first hand a slice
 * bytes through Receive to stand for a resumed download. Each test then calls start, Drive,
 * set_status and stop in that order, and checks the recorded ranges, the slice's state and the
 * file.
 */
#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "downloader/slice_manager.h"
#include "tests/downloader/download_fixture.h"
#include "platform/net/trusted_certificates.h"
#include "tools/devserver/certificates.h"
#include "tests/downloader/range_server.h"
#include "tests/support/devserver.h"
#include "tests/support/pseudo_random_bytes.h"

namespace {
using download_testing::DownloadTest;
using download_testing::RangeServer;
using download_testing::ReadFile;

// Under the fixture's policy this makes three slices: 0-99999, 100000-199999 and 200000-299999.
constexpr int64_t kSize = 300000;

// Slice transfers over loopback against a server that records the ranges asked for.
class SliceTransfer : public DownloadTest {
 protected:
  // source_ is declared before server_, so it is built first and the server serves exactly these
  // seeded bytes.
  SliceTransfer() : source_(testing_support::PseudoRandomBytes(kSize, 21)), server_(source_), multi_(curl_multi_init()) {
    options_.url = server_.Url("/pkg/component.7z");
    // With these two values the manager makes three equal slices of the size, as the ranges
    // expected below show.
    options_.slice_policy = 2;
    options_.slice_policy_value = 3;
  }
  ~SliceTransfer() override {
    // The manager and its slices go before the multi handle they were started on is cleaned up.
    manager_.reset();
    curl_multi_cleanup(multi_);
  }

  // Each call replaces the earlier manager, so the tests that loop start each pass from a fresh
  // plan; a size of -1 gives a single open-ended slice.
  shuttle::SliceManager& Plan(int64_t size) {
    manager_ = std::make_shared<shuttle::SliceManager>(options_, "");
    EXPECT_EQ(manager_->make_slices(size, "", true), shuttle::SUCCESSED);
    return *manager_;
  }
  void Feed(shuttle::Slice& slice, int64_t count) {
    // The bytes come from the slice's offset plus what it already holds, so a fed slice holds the
    // server's own bytes. For example, 4096 bytes fed to slice 0 fill offsets 0-4095.
    ASSERT_TRUE(slice.Receive(source_.data() + slice.begin() + slice.bytes_held(), count));
  }
  // Drives the multi handle until its transfers end; the result of the first that ended.
  CURLcode Drive() {
    // A stuck transfer ends the loop after 60 seconds, and Drive then reports
    // CURLE_OPERATION_TIMEDOUT instead of hanging the test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int running = 1;
    while (running > 0 && std::chrono::steady_clock::now() < give_up) {
      curl_multi_perform(multi_, &running);
      // It waits at most 100 ms for activity, and only while a transfer is still running.
      if (running > 0) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
    int left = 0;
    CURLMsg* message = curl_multi_info_read(multi_, &left);
    // Only the first message is read, so it holds the result for the one slice these tests start.
    return message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OPERATION_TIMEDOUT;
  }

  std::string source_;
  RangeServer server_;
  CURLM* multi_;
  std::shared_ptr<shuttle::SliceManager> manager_;
};

// Slice 0 spans 0-99999 and already holds 4096 bytes, so its one request is for 4096-99999 only.
TEST_F(SliceTransfer, AResumedSliceAsksForTheRestOfItsRangeAndFillsIt) {
  shuttle::Slice& slice = *Plan(kSize).slices()[0];
  Feed(slice, 4096);
  ASSERT_EQ(slice.start(multi_, 65536, -1), shuttle::SUCCESSED);
  EXPECT_EQ(Drive(), CURLE_OK);
  EXPECT_EQ(server_.Ranges(), std::vector<std::string>{"bytes=4096-99999"});
  EXPECT_TRUE(slice.is_full());
  slice.set_status(shuttle::SLICE_COMPLETED);
  ASSERT_EQ(slice.stop(multi_), shuttle::SUCCESSED);
  EXPECT_EQ(slice.capacity(), 100000);
  // The first 100000 bytes of the file match the source, both the fed part and the fetched part.
  EXPECT_TRUE(ReadFile(TempPath()).substr(0, 100000) == source_.substr(0, 100000));
}

TEST_F(SliceTransfer, AnOpenEndedSliceResumesFromItsOffsetToTheEnd) {
  // With an unknown size, the range has no end, and the capacity after stop is whatever the server
  // sent: all kSize bytes.
  shuttle::Slice& slice = *Plan(-1).slices()[0];
  Feed(slice, 1000);
  ASSERT_EQ(slice.start(multi_, 4096, -1), shuttle::SUCCESSED);
  EXPECT_EQ(Drive(), CURLE_OK);
  EXPECT_EQ(server_.Ranges(), std::vector<std::string>{"bytes=1000-"});
  slice.set_status(shuttle::SLICE_ENDED);
  ASSERT_EQ(slice.stop(multi_), shuttle::SUCCESSED);
  EXPECT_EQ(slice.capacity(), kSize);
  EXPECT_TRUE(ReadFile(TempPath()) == source_);
}

// The server answers 200 with the whole body. The middle slice starts at 100000, so no prefix of
// that body belongs to it.
TEST_F(SliceTransfer, AWholeBodyForALaterRangeIsRefusedAndSparesEveryRange) {
  // Even a policy that keeps a failed slice's data keeps none of a body that starts elsewhere.
  for (const int32_t policy : {0, 2}) {
    SCOPED_TRACE("policy " + std::to_string(policy));
    options_.unfinished_slice_policy = policy;
    // Each pass starts from a fresh temporary file, so the zeros checked below come from this pass
    // alone.
    std::filesystem::remove(TempPath());
    shuttle::SliceManager& manager = Plan(kSize);
    shuttle::Slice& first = *manager.slices()[0];
    shuttle::Slice& middle = *manager.slices()[1];
    shuttle::Slice& last = *manager.slices()[2];
    Feed(first, 100000);
    Feed(last, 100000);
    server_.IgnoreRanges();
    ASSERT_EQ(middle.start(multi_, 8192, -1), shuttle::SUCCESSED);
    // Refusing the body aborts the transfer, so it ends as a write error and the middle slice
    // keeps no bytes.
    EXPECT_EQ(Drive(), CURLE_WRITE_ERROR);
    EXPECT_EQ(middle.bytes_held(), 0);
    // The log counts slices from 1, so the middle slice is "Slice<2>".
    EXPECT_NE(Log().find("Slice<2> was answered 200 instead of its range, refused.\n"), std::string::npos) << Log();
    middle.set_status(shuttle::SLICE_FAILED);
    ASSERT_EQ(middle.stop(multi_), shuttle::SUCCESSED);
    const std::string file = ReadFile(TempPath());
    EXPECT_TRUE(file.substr(0, 100000) == source_.substr(0, 100000));
    // The refused range stays zero-filled, and the fed neighbours on either side are untouched.
    EXPECT_EQ(file.substr(100000, 100000), std::string(100000, '\0'));
    EXPECT_TRUE(file.substr(200000) == source_.substr(200000));
    EXPECT_EQ(manager.check_and_verify(false), shuttle::SLICE_DOWNLOAD_FAILED);
  }
}

// A whole body starts at offset 0, which is where slice 0 starts, so its beginning is usable.
TEST_F(SliceTransfer, AWholeBodyForTheFirstRangeFillsItAndNoMore) {
  options_.unfinished_slice_policy = 2;
  shuttle::SliceManager& manager = Plan(kSize);
  shuttle::Slice& first = *manager.slices()[0];
  server_.IgnoreRanges();
  ASSERT_EQ(first.start(multi_, 8192, -1), shuttle::SUCCESSED);
  // The transfer still ends as a write error, because the body runs past the slice's 100000 bytes.
  EXPECT_EQ(Drive(), CURLE_WRITE_ERROR);
  first.set_status(shuttle::SLICE_FAILED);
  ASSERT_EQ(first.stop(multi_), shuttle::SUCCESSED);
  // At most the slice's own range is kept, and whatever was kept matches the source.
  EXPECT_LE(first.capacity(), 100000);
  const std::string file = ReadFile(TempPath());
  EXPECT_TRUE(file.substr(0, first.capacity()) == source_.substr(0, first.capacity()));
  EXPECT_EQ(file.substr(100000), std::string(200000, '\0'));
}

TEST_F(SliceTransfer, ASliceFetchesTheProbedRedirectInsteadOfTheUrl) {
  // The second argument is the probed redirect URL, which the slices fetch instead of
  // options_.url.
  manager_ = std::make_shared<shuttle::SliceManager>(options_, server_.Url("/cdn/component.7z"));
  ASSERT_EQ(manager_->make_slices(kSize, "", true), shuttle::SUCCESSED);
  shuttle::Slice& slice = *manager_->slices()[2];
  ASSERT_EQ(slice.start(multi_, 0, -1), shuttle::SUCCESSED);
  EXPECT_EQ(Drive(), CURLE_OK);
  // Slice 2 makes one request, for its own range, 200000-299999.
  EXPECT_EQ(server_.Ranges(), std::vector<std::string>{"bytes=200000-299999"});
  EXPECT_TRUE(slice.is_full());
}

// The environment names a proxy on loopback with nothing excluded. The transfer ends CURLE_OK only
// if the slice does not use that proxy. Both variables are unset before the checks.
TEST_F(SliceTransfer, WithoutAProxyOptionNoProxyIsUsedWhateverTheEnvironmentSays) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("no_proxy", "", 1);
  shuttle::Slice& slice = *Plan(kSize).slices()[1];
  ASSERT_EQ(slice.start(multi_, 0, -1), shuttle::SUCCESSED);
  const CURLcode result = Drive();
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  EXPECT_EQ(result, CURLE_OK);
  EXPECT_TRUE(slice.is_full());
}

// The devserver serves the packaged copy of the source over HTTPS. The three cases pass a
// certificate from another authority, the machine's bundle as PEM, and an empty string for the
// machine's own certificates.
TEST_F(SliceTransfer, AnHttpsPeerIsVerifiedAgainstTheCertificatesGiven) {
  download_testing::WriteFile(Path("packages/component.7z"), source_);
  testing_support::Devserver server(root_, nlohmann::json::object(), Path("packages"));
  ASSERT_TRUE(server.ready());
  options_.url = server.ProductionUrl("/files/component.7z");
  struct Case {
    const char* name;
    std::string certificates;
    CURLcode want;
  } cases[] = {
      {"another authority's certificate", devserver::MakeServerIdentity({"127.0.0.1"}).ca_pem,
       CURLE_PEER_FAILED_VERIFICATION},
      {"the machine's bundle given whole", platform::TrustedCertificatesPem(), CURLE_OK},
      {"the machine's certificates, shared", "", CURLE_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.trusted_certificates = c.certificates;
    // Each case plans afresh, and each fetches slice 1 into the same temporary file.
    shuttle::Slice& slice = *Plan(kSize).slices()[1];
    ASSERT_EQ(slice.start(multi_, 0, -1), shuttle::SUCCESSED);
    EXPECT_EQ(Drive(), c.want);
    EXPECT_EQ(slice.is_full(), c.want == CURLE_OK);
    slice.set_status(c.want == CURLE_OK ? shuttle::SLICE_COMPLETED : shuttle::SLICE_FAILED);
    // stop's result is not checked here; the final check reads back what the successful cases
    // wrote.
    slice.stop(multi_);
  }
  EXPECT_TRUE(ReadFile(TempPath()).substr(100000, 100000) == source_.substr(100000, 100000));
}

TEST_F(SliceTransfer, OnlyHttpAndHttpsAreFetched) {
  download_testing::WriteFile(Path("local-secret"), "not to be copied");
  options_.url = "file://" + Path("local-secret");
  shuttle::Slice& slice = *Plan(-1).slices()[0];
  ASSERT_EQ(slice.start(multi_, 0, -1), shuttle::SUCCESSED);
  EXPECT_EQ(Drive(), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(slice.bytes_held(), 0);
}

}  // namespace
