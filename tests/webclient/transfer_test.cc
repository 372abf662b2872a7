// The web client's transfers against the stand-in services: signed POSTs of both families, the
// wire order of their headers, time-outs, downloads, uploads and certificate checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "common/portable/webclient/curl_client.h"
#include "common/portable/webclient/curl_handle.h"
#include "common/portable/webclient/curl_transfer.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/scoped_env.h"
#include "tools/devserver/digests.h"

namespace common {

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using web_client::HttpResponse;
using web_client::curl::CurlClient;
using web_client::curl::PostJson;

// The install-source path is a service that answers 200 with a JSON code. The vezk path is one the
// test server has no service for, so a request that passes verification gets a plain 404, which
// isolates the signing check.
constexpr char kInstallSourcePath[] = "/v3/pczqv_get_install_source";
constexpr char kUnknownVezkPath[] = "/v3/vezk_unknown";
// A well-formed 32-hex-digit key that is not the one the server verifies with. Putting it in the
// settings makes every signature fail.
constexpr char kOtherKey[] = "0123456789abcdef0123456789abcdef";

// Reads the whole file as bytes. A missing file yields an empty string, which the download cases
// compare against.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Watches the header text each transfer sends while it lives.
class SentHeaders {
 public:
  // Every handle the web client creates while this object lives runs the hook. Verbose mode is
  // needed, because libcurl only calls the debug function when it is on.
  SentHeaders() {
    web_client::curl::SetHandleHookForTesting([this](CURL* handle) {
      curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
      curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &SentHeaders::Debug);
      // libcurl holds the address of text_, so the object must outlive, and stay in place during,
      // the transfers it watches.
      curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &text_);
    });
  }
  // Clearing the hook keeps later handles from writing into this object's string after it is gone.
  ~SentHeaders() { web_client::curl::SetHandleHookForTesting(nullptr); }

  // The names of the lines sent, in order, of those that start with one of `names`.
  std::vector<std::string> NamesAmong(const std::vector<std::string>& names) const {
    std::vector<std::string> found;
    std::istringstream lines(text_);
    // rfind with position 0 is a prefix test. With names {"Content-Type"}, a sent line
    // "Content-Type: application/json" adds one "Content-Type".
    for (std::string line; std::getline(lines, line);) {
      for (const std::string& name : names) {
        if (line.rfind(name + ": ", 0) == 0) found.push_back(name);
      }
    }
    return found;
  }

 private:
  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* text) {
    // Only CURLINFO_HEADER_OUT, the header block the request sends, is kept. Returning 0 lets the
    // transfer continue.
    if (type == CURLINFO_HEADER_OUT) static_cast<std::string*>(text)->append(data, size);
    return 0;
  }
  std::string text_;
};

class AgainstStandIn : public ::testing::Test {
 protected:
  AgainstStandIn() {
    base::MultiInst::Instance().Init(u"Tessaro");
    // The event log is switched on so that the cgi_monitor records the transfers write can be read
    // back through CgiEvents.
    testing_support::EnableEventLog(root_);
  }

  static fs::path MakePackages(const fs::path& dir) {
    fs::create_directories(dir);
    // 3000 pseudo-random bytes with seed 7, which the test server serves under /files/pic.png.
    std::ofstream(dir / "pic.png", std::ios::binary) << testing_support::PseudoRandomBytes(3000, 7);
    return dir;
  }

  std::vector<testing_support::LoggedEvent> CgiEvents() const {
    std::vector<testing_support::LoggedEvent> found;
    for (auto& event : testing_support::ReadEventLog()) {
      // Only the per-request monitor records are kept, in the order they were logged.
      if (event.event == "cgi_monitor") found.push_back(event);
    }
    return found;
  }

  // The one record the stand-in has of the path.
  nlohmann::json OnlyRequestTo(const std::string& path) const {
    nlohmann::json requests = server_.RequestsTo(path);
    EXPECT_EQ(requests.size(), 1u) << requests.dump();
    // If no request was recorded, an empty object is returned, so later field checks fail as plain
    // mismatches rather than reaching past the end.
    return requests.empty() ? nlohmann::json::object() : requests.back();
  }

  // The host file of a Windows path of the machine.
  fs::path Host(const std::string& under_c) const { return root_.DriveC() / under_c; }

  testing_support::TempMachineRoot root_;
  fs::path packages_ = MakePackages(root_.dir() / "packages");
  testing_support::Devserver server_{root_, nlohmann::json::object(), packages_};
};

TEST_F(AgainstStandIn, SignedPostIsVerifiedAndTakesNoProxyFromTheEnvironment) {
  ASSERT_TRUE(server_.ready());
  // A proxy that refuses every connection: the request only arrives if it is not used.
  ScopedEnv proxy("https_proxy", "http://127.0.0.1:9");
  ScopedEnv all("ALL_PROXY", "http://127.0.0.1:9");
  // Emptying both spellings of no_proxy keeps loopback from being exempted by them, so only the
  // client's own choice can keep the proxy out.
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");
  const std::string body = R"({"guid":"x","scene":2})";
  const HttpResponse response = PostJson(server_.ProductionUrl(kUnknownVezkPath), body, 0, 0);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.http_code, 404);  // checked, then answered: the stand-in plays no such service
  EXPECT_NE(response.header.find("HTTP/1.1 404"), std::string::npos) << response.header;

  nlohmann::json request = OnlyRequestTo(kUnknownVezkPath);
  EXPECT_EQ(request["verdict"], "ok");
  EXPECT_EQ(request["body"], body);
  EXPECT_EQ(request["headers"]["ual-access-businessid"], "vezk");
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  // The request must carry no User-Agent header at all.
  EXPECT_FALSE(request["headers"].contains("user-agent"));
}

TEST_F(AgainstStandIn, AnotherKeyIsRefusedAndTheMonitorCountsIt) {
  ASSERT_TRUE(server_.ready());
  // A first post with the default key passes verification. It gives the first request and the
  // first monitor event, whose count the later events are compared against.
  ASSERT_EQ(PostJson(server_.ProductionUrl(kUnknownVezkPath), "{}", 0, 0).http_code, 404);
  // The key is changed between calls, so PostJson has to pick it up from the settings at call
  // time.
  root_.SetSettings({{"request_signing_key", kOtherKey}});
  const HttpResponse refused = PostJson(server_.ProductionUrl(kUnknownVezkPath), R"({"a":1})", 0, 0);
  EXPECT_EQ(refused.http_code, 401);
  EXPECT_EQ(refused.error_code, 0);
  // The server's JSON refusal is handed back unchanged as the response body.
  EXPECT_EQ(nlohmann::json::parse(refused.body), (nlohmann::json{{"code", 401}, {"msg", "signature"}}));

  CurlClient client;  // takes the key of the settings too
  EXPECT_EQ(client.signing_key, kOtherKey);
  client.url = server_.ProductionUrl(kInstallSourcePath);
  client.body = R"({"source_id":"abc"})";
  EXPECT_EQ(client.Post().http_code, 401);

  nlohmann::json requests = server_.Requests();
  // Three requests in all: the accepted one, then the PostJson and the CurlClient refusals.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["verdict"], "signature");
  EXPECT_EQ(requests[2]["verdict"], "signature");

  const auto events = CgiEvents();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(events[i].params.at("cgi_request_result"), "-1");
    EXPECT_EQ(events[i].params.at("cgi_request_http_code"), "401");
    EXPECT_EQ(events[i].params.at("cgi_request_error_code"), "0");
    // count is a running counter: each event's value is the one before plus one, e.g. 5 then 6
    // then 7.
    EXPECT_EQ(std::stoull(events[i].params.at("count")), std::stoull(events[i - 1].params.at("count")) + 1);
  }
  EXPECT_EQ(events[1].params.at("cgi_request_body"), R"({"a":1})");
  EXPECT_EQ(events[2].params.at("cgi_request_method"), "Post");
}

TEST_F(AgainstStandIn, ClientObjectSendsThePcZqvVariant) {
  ASSERT_TRUE(server_.ready());
  CurlClient client;
  client.url = server_.ProductionUrl(kInstallSourcePath);
  client.body = R"({"source_id":"abcd"})";
  // The body is pinned at 20 bytes so that the Content-Length header below has a known value.
  ASSERT_EQ(client.body.size(), 20u);
  client.headers["X-Caller"] = "1";
  const HttpResponse first = client.Post();
  // The client keeps the nonce of its last Post in its nonce field.
  const int32_t first_nonce = client.nonce;
  const HttpResponse second = client.Post();
  EXPECT_EQ(first.http_code, 200);
  EXPECT_EQ(nlohmann::json::parse(first.body)["code"], 404);  // an id the stand-in does not know
  EXPECT_EQ(second.http_code, 200);

  nlohmann::json requests = server_.RequestsTo(kInstallSourcePath);
  ASSERT_EQ(requests.size(), 2u);
  for (nlohmann::json request : requests) {
    EXPECT_EQ(request["verdict"], "ok");
    nlohmann::json& headers = request["headers"];
    EXPECT_EQ(headers["content-length"], "20");
    EXPECT_EQ(headers["ual-access-businessid"], "pc_zqv");
    EXPECT_EQ(headers["x-caller"], "1");
    EXPECT_FALSE(headers.contains("ual-access-requestid"));
    // This family sends the bare generator value, at most 32767, unlike the 100000-based nonce of
    // PostJson's header set.
    EXPECT_LE(std::stoi(headers["ual-access-nonce"].get<std::string>()), 32767);
  }
  // The runtime generator's next value, not reseeded.
  EXPECT_NE(client.nonce, first_nonce);
  // The nonces differ, so the signatures of the two posts differ too.
  EXPECT_NE(requests[0]["headers"]["ual-access-signature"], requests[1]["headers"]["ual-access-signature"]);

  // Without a signer only the client's own three entries and the caller's go out.
  client.signer = nullptr;
  client.headers.clear();
  client.headers["X-Caller"] = "2";
  EXPECT_EQ(client.Post().http_code, 401);
  nlohmann::json unsigned_request = server_.RequestsTo(kInstallSourcePath).back();
  // The server names the first required header it found missing.
  EXPECT_EQ(unsigned_request["verdict"], "missing:Ual-Access-Guid");
  for (const char* name : {"ual-access-guid", "ual-access-nonce", "ual-access-signature", "ual-access-timestamp"}) {
    EXPECT_FALSE(unsigned_request["headers"].contains(name)) << name;
  }
  EXPECT_EQ(unsigned_request["headers"]["x-caller"], "2");

  // A proxy of the caller's is used: one that refuses connections keeps the request from arriving.
  const size_t arrived = server_.Requests().size();
  client.proxy_ = "http://127.0.0.1:9";
  // A connection refused at port 9 shows the client's own proxy setting is used, even though the
  // environment's is not.
  EXPECT_EQ(client.Post().error_code, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(server_.Requests().size(), arrived);
}

TEST_F(AgainstStandIn, HeaderLinesGoOutInKeyOrder) {
  ASSERT_TRUE(server_.ready());
  const std::vector<std::string> signed_names = {"Content-Length",        "Content-Type",         "Ual-Access-Businessid",
                                                 "Ual-Access-Guid",       "Ual-Access-Nonce",     "Ual-Access-Requestid",
                                                 "Ual-Access-Signature",  "Ual-Access-Timestamp"};
  {
    SentHeaders sent;
    PostJson(server_.ProductionUrl(kUnknownVezkPath), "{}", 0, 0);
    // The set holds no Content-Length; libcurl writes the POST's own.
    const std::vector<std::string> seven(signed_names.begin() + 1, signed_names.end());
    EXPECT_EQ(sent.NamesAmong(seven), seven);
  }
  {
    SentHeaders sent;
    CurlClient client;
    client.url = server_.ProductionUrl(kInstallSourcePath);
    client.body = "{}";
    client.Post();
    // CurlClient's lines include Content-Length, which comes first, and no Requestid, matching
    // what the server saw in ClientObjectSendsThePcZqvVariant.
    EXPECT_EQ(sent.NamesAmong(signed_names),
              (std::vector<std::string>{"Content-Length", "Content-Type", "Ual-Access-Businessid", "Ual-Access-Guid",
                                        "Ual-Access-Nonce", "Ual-Access-Signature", "Ual-Access-Timestamp"}));
  }
  // value with a default of "" turns a missing verdict into a failed comparison instead of an
  // exception.
  for (const nlohmann::json& request : server_.Requests()) EXPECT_EQ(request.value("verdict", ""), "ok");
}

TEST_F(AgainstStandIn, ErrorStatusKeepsTheAnswer) {
  ASSERT_TRUE(server_.ready());
  // With times set to 1 the fault applies only to the next request on that path.
  ASSERT_TRUE(server_.AddFault({{"path", kUnknownVezkPath}, {"times", 1}, {"status", 500}, {"body", R"({"code":500})"}}));
  const HttpResponse response = PostJson(server_.ProductionUrl(kUnknownVezkPath), "{}", 0, 0);
  EXPECT_EQ(response.http_code, 500);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, R"({"code":500})");
  // An HTTP 500 with error_code 0 still counts as a failed response.
  EXPECT_TRUE(web_client::FailsResponseCheck(response));
  const auto events = CgiEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("cgi_request_response_body"), R"({"code":500})");
  EXPECT_NE(events[0].params.at("cgi_request_response_header").find("500"), std::string::npos);
}

TEST_F(AgainstStandIn, DelayedAnswerEndsAtItsTimeOut) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    int delay_ms;
    int timeout_ms;  // both time-outs
    long long stall_seconds;
    int32_t want_error;
    int32_t want_http;
  } cases[] = {
      {"total time-out", 20000, 1000, 60, CURLE_OPERATION_TIMEDOUT, 0},
      {"no time-out waits", 1500, 0, 60, CURLE_OK, 404},
      {"silence without time-outs", 20000, 0, 1, CURLE_OPERATION_TIMEDOUT, 0},
  };
  for (const Case& c : cases) {
    // web_stall_seconds is the setting that ends a silent transfer. It must be set before each
    // case; 60 is far past any delay used.
    root_.SetSettings({{"web_stall_seconds", c.stall_seconds}});
    // A request that timed out before the stand-in read it leaves its fault unused: none may
    // carry over to the next case.
    ASSERT_TRUE(server_.Control({{"reset", true}}));
    ASSERT_TRUE(server_.AddFault({{"path", kUnknownVezkPath}, {"times", 1}, {"delay_ms", c.delay_ms}}));
    const HttpResponse response = PostJson(server_.ProductionUrl(kUnknownVezkPath), "{}", c.timeout_ms, c.timeout_ms);
    EXPECT_EQ(response.error_code, c.want_error) << c.name;
    EXPECT_EQ(response.http_code, c.want_http) << c.name;
    // The monitor's time covers the wait.
    const auto events = CgiEvents();
    ASSERT_FALSE(events.empty()) << c.name;
    // The lower bound is min(delay, 1000). In the first case that is 1000 ms, the time-out. In the
    // second it is 1000 of the real 1500 ms wait. In the third it is 1000 ms, one stalled second.
    EXPECT_GE(std::stoll(events.back().params.at("cgi_request_comsume")), std::min(c.delay_ms, 1000)) << c.name;
  }
  // A download stalls out the same way.
  ASSERT_TRUE(server_.Control({{"reset", true}}));
  // The last case left web_stall_seconds at 1, so this download, given no time-out, ends by
  // stalling.
  ASSERT_TRUE(server_.AddFault({{"path", "/files/pic.png"}, {"times", 1}, {"delay_ms", 20000}}));
  fs::create_directories(Host("dl"));
  EXPECT_EQ(web_client::curl::Download(server_.ProductionUrl("/files/pic.png"), u"C:\\dl\\pic.png").error_code,
            CURLE_OPERATION_TIMEDOUT);
}

TEST_F(AgainstStandIn, DownloadWritesWhateverBodyCame) {
  ASSERT_TRUE(server_.ready());
  fs::create_directories(Host("dl"));
  // old.bin is 10000 bytes, longer than the 3000-byte picture. An exact match in the second case
  // proves the file was truncated, not overwritten in place.
  std::ofstream(Host("dl/old.bin")) << std::string(10000, 'x');
  struct Case {
    const char* name;
    std::string path;
    const char16_t* target;
    const char* host_target;
    int32_t want_http;
    std::string want_content;
    const char* want_result;
  } cases[] = {
      {"a file", "/files/pic.png", u"C:\\dl\\pic.png", "dl/pic.png", 200, ReadFile(packages_ / "pic.png"), "0"},
      {"replaces what was there", "/files/pic.png", u"C:\\dl\\old.bin", "dl/old.bin", 200,
       ReadFile(packages_ / "pic.png"), "0"},
      {"missing file", "/files/missing.png", u"C:\\dl\\missing.png", "dl/missing.png", 404,
       "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>", "-1"},
  };
  for (const Case& c : cases) {
    // Counted before the call, so each download has to add exactly one event.
    const size_t events_before = CgiEvents().size();
    const HttpResponse response = web_client::curl::Download(server_.ProductionUrl(c.path), c.target);
    EXPECT_EQ(response.error_code, 0) << c.name;
    EXPECT_EQ(response.http_code, c.want_http) << c.name;
    // A download's body goes to the file, never into response.body.
    EXPECT_TRUE(response.body.empty()) << c.name;
    // Even the 404 page is written to the target file, as the test's name says.
    EXPECT_EQ(ReadFile(Host(c.host_target)), c.want_content) << c.name;
    const auto events = CgiEvents();
    ASSERT_EQ(events.size(), events_before + 1) << c.name;
    EXPECT_EQ(events.back().params.at("cgi_request_method"), "Download") << c.name;
    EXPECT_EQ(events.back().params.at("cgi_request_result"), c.want_result) << c.name;
    if (std::string(c.want_result) == "-1") {
      // For a failed download the event records its request body as the text null.
      EXPECT_EQ(events.back().params.at("cgi_request_body"), "null") << c.name;
      EXPECT_EQ(events.back().params.at("cgi_request_http_code"), "404") << c.name;
    }
  }
}

TEST_F(AgainstStandIn, DownloadIntoAMissingFolderSendsNothing) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char16_t* target;
    int32_t want_error;
  } cases[] = {
      {u"C:\\no\\such\\pic.png", 2},  // ENOENT
      {u"Q:\\pic.png", 2},                 // no such drive
      {u"C:\\Windows", 13},                // a folder: EACCES, as the runtime gives it
  };
  for (const Case& c : cases) {
    const HttpResponse response = web_client::curl::Download(server_.ProductionUrl("/files/pic.png"), c.target);
    EXPECT_EQ(response.error_code, c.want_error);
    EXPECT_EQ(response.http_code, 0);
  }
  // The target is opened before anything is sent, so a failed open leaves no monitor event and no
  // request.
  EXPECT_TRUE(CgiEvents().empty());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(AgainstStandIn, UploadStreamsTheFileInTheThreePartsOfTheForm) {
  ASSERT_TRUE(server_.ready());
  fs::create_directories(Host("diag"));
  const std::string path = "/upload/callback_log";
  // The server stores the upload under diagnosis_uploads joined with remote_path, which the final
  // check reads back.
  const std::string remote = "tessaro/diagnosis/2024/05/17/0123456789abcdef0123456789abcdef/17159328000000000.7z";
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"a small archive", testing_support::PseudoRandomBytes(70000, 3) + std::string(3, '\0')},
      {"one read in many blocks", testing_support::PseudoRandomBytes(5 << 20, 4)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.Control({{"reset", true}}));
    std::ofstream(Host("diag/a.7z"), std::ios::binary | std::ios::trunc) << c.content;
    const HttpResponse response =
        web_client::curl::UploadFile(server_.ProductionUrl(path + "?remote_path=" + remote), u"C:\\diag\\a.7z");
    EXPECT_EQ(response.error_code, 0) << c.name;
    EXPECT_EQ(response.http_code, 200) << c.name;
    EXPECT_TRUE(response.body.empty()) << c.name;
    nlohmann::json request = OnlyRequestTo(path);
    EXPECT_EQ(request["query"]["remote_path"], remote) << c.name;
    nlohmann::json& parts = request["parts"];
    // Two plain fields, whose names carry a trailing colon, then the file part under the name file
    // with filename data.
    ASSERT_EQ(parts.size(), 3u) << c.name;
    EXPECT_EQ(parts[0]["name"], "cache-control:");
    EXPECT_EQ(parts[0]["content"], "no-cache");
    EXPECT_EQ(parts[1]["name"], "content-type:");
    EXPECT_EQ(parts[1]["content"], "multipart/form-data");
    EXPECT_EQ(parts[2]["name"], "file");
    EXPECT_EQ(parts[2]["filename"], "data");
    EXPECT_EQ(parts[2]["size"], c.content.size()) << c.name;
    // Size and SHA-256 computed by the server must match the bytes written locally.
    EXPECT_EQ(parts[2]["sha256"], devserver::Sha256Hex(c.content)) << c.name;
    EXPECT_EQ(ReadFile(root_.dir() / "diagnosis_uploads" / remote), c.content) << c.name;
  }

  // A failed upload reports the file's first bytes as the request body (a text here: the event log
  // keeps text).
  std::ofstream(Host("diag/log.txt"), std::ios::binary) << "diagnosis of the machine";
  // One 500 answer for the next upload on this path.
  ASSERT_TRUE(server_.AddFault({{"path", path}, {"times", 1}, {"status", 500}}));
  EXPECT_EQ(web_client::curl::UploadFile(server_.ProductionUrl(path), u"C:\\diag\\log.txt").http_code, 500);
  const auto events = CgiEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().params.at("cgi_request_result"), "-1");
  // The file here is short text, so its first bytes are the whole of it.
  EXPECT_EQ(events.back().params.at("cgi_request_body"), "diagnosis of the machine");
}

TEST_F(AgainstStandIn, UploadOfAFileThatCannotBeReadSendsNothing) {
  ASSERT_TRUE(server_.ready());
  // A folder named like an archive, to show a directory fails with EACCES.
  fs::create_directories(Host("diag/folder.7z"));
  const fs::path outside = root_.dir() / "outside-secret.txt";
  std::ofstream(outside) << "not for upload";
  fs::create_symlink(outside, Host("diag/link.7z"));
  fs::create_directories(root_.dir() / "elsewhere");
  std::ofstream(root_.dir() / "elsewhere" / "a.7z") << "not for upload";
  fs::create_symlink(root_.dir() / "elsewhere", Host("diag/linked-folder"));
  struct Case {
    const char16_t* file;
    int32_t want_error;
  } cases[] = {
      {u"C:\\diag\\missing.7z", ENOENT},
      {u"C:\\diag\\link.7z", EACCES},               // a link, however plain its target
      {u"C:\\diag\\linked-folder\\a.7z", EACCES},  // a link on the way
      {u"C:\\diag\\folder.7z", EACCES},
  };
  for (const Case& c : cases) {
    const HttpResponse response =
        web_client::curl::UploadFile(server_.ProductionUrl("/upload/callback_log"), c.file);
    EXPECT_EQ(response.error_code, c.want_error) << platform::Utf16ToUtf8(c.file);
    EXPECT_EQ(response.http_code, 0) << platform::Utf16ToUtf8(c.file);
  }
  // None of the four cases reached the server or left a monitor event.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(CgiEvents().empty());
}

TEST_F(AgainstStandIn, UploadEndsWhenCancelled) {
  ASSERT_TRUE(server_.ready());
  fs::create_directories(Host("diag"));
  std::ofstream(Host("diag/a.7z"), std::ios::binary) << testing_support::PseudoRandomBytes(1 << 20, 5);
  // The flag is already set before the call, so the upload must abort without the server
  // completing any upload.
  const std::atomic<bool> cancelled{true};
  const HttpResponse response =
      web_client::curl::UploadFile(server_.ProductionUrl("/upload/callback_log?remote_path=x"), u"C:\\diag\\a.7z", 0,
                                   &cancelled);
  EXPECT_EQ(response.error_code, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(server_.DiagnosisStats()["uploads"], 0);
}

TEST_F(AgainstStandIn, ServerTheBundleDoesNotTrustIsRefused) {
  ASSERT_TRUE(server_.ready());
  // Removing the devserver's certificate from the trusted folder leaves its certificate
  // unverifiable for posts and downloads alike.
  fs::remove(root_.dir() / "certificates" / "tessaro-devserver.pem");
  const HttpResponse post = PostJson(server_.ProductionUrl(kUnknownVezkPath), "{}", 0, 0);
  EXPECT_EQ(post.error_code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(post.http_code, 0);
  fs::create_directories(Host("dl"));
  EXPECT_EQ(web_client::curl::Download(server_.ProductionUrl("/files/pic.png"), u"C:\\dl\\pic.png").error_code,
            CURLE_PEER_FAILED_VERIFICATION);
  // The handshake fails before any HTTP request, so the server records nothing.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace

}  // namespace common
