// The stand-in services themselves: start-up in a machine root, the checks on signed requests,
// the control and statistics interfaces, the file routes and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/portable/webclient/web_settings.h"
#include "platform/archive/archive_library.h"
#include "platform/core/machine_json.h"
#include "tests/support/devserver.h"
#include "tests/support/run_program.h"
#include "tools/devserver/digests.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The signing key handed to the server in its configuration; the expected signatures below are
// built from it, and it is also expected to replace any request_signing_key already in the
// settings.
constexpr char kKey[] = "00112233445566778899aabbccddeeff";
// A lowercase hex guid. The request id is built from it plus the timestamp, and the upper-case
// case shows the check is case-sensitive.
constexpr char kGuid[] = "0123456789abcdef0123456789abcdef";

// Wall-clock milliseconds since the epoch as decimal text, shifted by `offset_ms`; for example
// -600000 gives a timestamp ten minutes old, which the stale-timestamp case relies on.
std::string NowMs(long long offset_ms = 0) {
  using namespace std::chrono;
  return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + offset_ms);
}

// Reads the whole file in binary mode, so bytes such as a served archive or a PEM file come back
// unaltered.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own temporary machine root; servers started in it write their settings and CA
// certificate there.
class StandIn : public ::testing::Test {
 protected:
  // Trusts only the CA certificate the server writes into the root, with verification on, so a
  // request succeeds only if the listener's certificate chains to that CA. The long read timeout
  // keeps delayed answers from failing on the client side first.
  std::unique_ptr<httplib::SSLClient> Client(int port) const {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path((root_.dir() / "certificates" / "tessaro-devserver.pem").c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(std::chrono::seconds(60));
    return client;
  }

  testing_support::TempMachineRoot root_;
};

TEST_F(StandIn, StartsInTheMachineRootAndKeepsItsOtherSettings) {
  root_.SetSettings({{"keep", "me"}, {"request_signing_key", "ffffffffffffffffffffffffffffffff"}});
  // The `signing_key` given here must overwrite the `request_signing_key` already in the settings,
  // while the unrelated "keep" entry stays.
  testing_support::Devserver server(root_, {{"signing_key", kKey}});
  ASSERT_TRUE(server.ready());
  EXPECT_NE(server.production_port(), server.test_port());

  const json settings = platform::Settings();
  EXPECT_EQ(settings["keep"], "me");
  EXPECT_EQ(settings["request_signing_key"], kKey);
  // Every service's production and test setting must point at this server; the diagnosis upload is
  // the one service pointed at its own pair of listeners.
  for (web_client::Service service : web_client::kAllServices) {
    const web_client::ServiceKeys keys = web_client::SettingKeysOf(service);
    // The diagnosis upload has listeners of its own, which can refuse connections alone.
    const bool upload = service == web_client::Service::kDiagnosisUpload;
    EXPECT_EQ(settings[keys.production], upload ? server.DiagnosisUrl("") : server.ProductionUrl("")) << keys.production;
    EXPECT_EQ(settings[keys.test], upload ? server.DiagnosisTestUrl("") : server.TestUrl("")) << keys.test;
  }
  const std::string ca = ReadFile(root_.dir() / "certificates" / "tessaro-devserver.pem");
  // rfind with position 0 only matches at the start, so this checks the file begins with a PEM
  // certificate header.
  EXPECT_EQ(ca.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << ca;

  // Both listeners answer over TLS with a certificate that CA signed for loopback.
  for (int port : {server.production_port(), server.test_port(), server.diagnosis_port(), server.diagnosis_test_port()}) {
    // No such file exists, so the expected 404 shows that the TLS handshake succeeded and the
    // request reached the routes.
    httplib::Result result = Client(port)->Get("/files/none");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 404);
  }
  // The request log keeps arrival order and the name of the listener that took each request,
  // matching the port order of the loop above.
  json requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["listener"], "production");
  EXPECT_EQ(requests[1]["listener"], "test");
  EXPECT_EQ(requests[2]["listener"], "diagnosis");
  EXPECT_EQ(requests[3]["listener"], "diagnosis_test");
  EXPECT_EQ(server.Stop(), 0);
}

// Each case starts from a correctly signed request, changes one thing, and expects the verdict to
// name the check that failed.
TEST_F(StandIn, ASignedRequestPassesOnlyWhenEveryCheckDoes) {
  testing_support::Devserver server(root_, {{"signing_key", kKey}});
  ASSERT_TRUE(server.ready());
  struct Case {
    const char* name;
    // Chooses between the vezk and pc_zqv rules: business id, nonce value, whether a request id is
    // sent, and the path.
    bool vezk;
    std::function<void(httplib::Headers&, std::string& body, std::string& content_type)> change;
    const char* want;
  } cases[] = {
      {"vezk as signed", true, [](auto&, auto&, auto&) {}, "ok"},
      {"pc_zqv as signed", false, [](auto&, auto&, auto&) {}, "ok"},
      {"other business", true, [](auto& h, auto&, auto&) { h.find("Ual-Access-Businessid")->second = "pc_zqv"; },
       "businessid"},
      {"other type", true, [](auto&, auto&, auto& type) { type = "text/plain"; }, "content_type"},
      {"upper-case guid", false,
       [](auto& h, auto&, auto&) { h.find("Ual-Access-Guid")->second = "0123456789ABCDEF0123456789ABCDEF"; }, "guid"},
      {"stale timestamp", true, [](auto& h, auto&, auto&) { h.find("Ual-Access-Timestamp")->second = NowMs(-600000); },
       "timestamp"},
      {"nonce too small", true, [](auto& h, auto&, auto&) { h.find("Ual-Access-Nonce")->second = "99999"; }, "nonce"},
      {"nonce too large", true, [](auto& h, auto&, auto&) { h.find("Ual-Access-Nonce")->second = "132768"; }, "nonce"},
      {"pc_zqv nonce too large", false, [](auto& h, auto&, auto&) { h.find("Ual-Access-Nonce")->second = "32768"; },
       "nonce"},
      {"request id of another time", true,
       [](auto& h, auto&, auto&) { h.find("Ual-Access-Requestid")->second = std::string(kGuid) + "-1"; }, "requestid"},
      {"pc_zqv with a request id", false,
       [](auto& h, auto&, auto&) { h.emplace("Ual-Access-Requestid", std::string(kGuid) + "-1"); }, "requestid"},
      {"body changed after signing", true, [](auto&, auto& body, auto&) { body += " "; }, "signature"},
      {"signed with another key", false,
       [](auto& h, auto&, auto&) { h.find("Ual-Access-Signature")->second = std::string(32, '0'); }, "signature"},
      {"no nonce", true, [](auto& h, auto&, auto&) { h.erase("Ual-Access-Nonce"); }, "missing:Ual-Access-Nonce"},
      {"two nonces", true, [](auto& h, auto&, auto&) { h.emplace("Ual-Access-Nonce", "100000"); },
       "repeated:Ual-Access-Nonce"},
  };
  for (const Case& c : cases) {
    std::string body = R"({"source_id":"abc"})";
    const std::string timestamp = NowMs();
    // Both values are inside the accepted range of their business. The nonce cases probe just
    // outside it: 99999 and 132768 for vezk, 32768 for pc_zqv.
    const std::string nonce = c.vezk ? "100123" : "41";
    httplib::Headers headers = {{"Ual-Access-Businessid", c.vezk ? "vezk" : "pc_zqv"},
                                {"Ual-Access-Guid", kGuid},
                                {"Ual-Access-Nonce", nonce},
                                {"Ual-Access-Timestamp", timestamp},
                                {"Ual-Access-Signature", devserver::Md5Hex(body + timestamp + kKey + nonce)}};
    // Only vezk requests carry a request id, formed as guid + "-" + timestamp. A pc_zqv request
    // that carries one is rejected.
    if (c.vezk) headers.emplace("Ual-Access-Requestid", std::string(kGuid) + "-" + timestamp);
    std::string content_type = "application/json";
    // The change runs after the signature is computed, so a changed body fails the signature
    // check, while a changed header fails whichever check reads that header.
    c.change(headers, body, content_type);
    const std::string path = c.vezk ? "/v3/vezk_anything" : "/v3/pczqv_get_install_source";
    httplib::Result result = Client(server.production_port())->Post(path.c_str(), headers, body, content_type.c_str());
    ASSERT_TRUE(result) << c.name;
    // The verdict comes from the last logged request. Missing and duplicated headers get
    // "missing:" or "repeated:" followed by the header name.
    const std::string verdict = server.Requests().back().value("verdict", "");
    EXPECT_EQ(verdict, c.want) << c.name;
    // A rejection answers 401 with a JSON body that repeats the verdict. An accepted vezk request
    // hits no route (404), while the pc_zqv install-source route answers 200.
    if (verdict != "ok") {
      EXPECT_EQ(result->status, 401) << c.name;
      EXPECT_EQ(json::parse(result->body), (json{{"code", 401}, {"msg", c.want}})) << c.name;
    } else {
      EXPECT_EQ(result->status, c.vezk ? 404 : 200) << c.name;
    }
  }
}

TEST_F(StandIn, ControlInjectsFaultsAndStatisticsCountThem) {
  testing_support::Devserver server(root_);
  ASSERT_TRUE(server.ready());
  auto client = Client(server.production_port());
  // A rule for one path, good for two requests, and a rule for every path, good for one. With
  // `times` set, each rule is used up after that many matches.
  ASSERT_TRUE(server.AddFault({{"path", "/files/a"}, {"times", 2}, {"status", 503}, {"body", "busy"}}));
  ASSERT_TRUE(server.AddFault({{"path", "*"}, {"times", 1}, {"body", "not json"}, {"content_type", "text/plain"}}));
  std::vector<int> statuses;
  // Traced: requests 1 and 2 match the path rule and get 503; request 3 gets the every-path rule's
  // text body with a default 200; request 4 finds no rule left and no file, so 404.
  for (int i = 0; i < 4; ++i) statuses.push_back(client->Get("/files/a")->status);
  // The path's own rule twice, then the rule for every path once, then the route itself.
  EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 404}));
  json requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["status"], 503);
  EXPECT_EQ(requests[3]["status"], 404);
  // A sized body repeats the one given, to the byte.
  ASSERT_TRUE(server.AddFault({{"path", "/files/b"}, {"times", 1}, {"body", "ab"}, {"size", 5}}));
  EXPECT_EQ(client->Get("/files/b")->body, "ababa");
  // So does a chunked one, which carries no length.
  ASSERT_TRUE(server.AddFault({{"path", "/files/c"}, {"times", 1}, {"body", "ab"}, {"size", 5}, {"chunked", true}}));
  httplib::Result chunked = client->Get("/files/c");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body, "ababa");
  EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(chunked->has_header("Content-Length"));

  // Each malformed command must be refused as a whole, for example a missing path, a status of 42,
  // zero times, a negative size or rate, proxy faults with missing or conflicting fields, and a
  // non-object command.
  for (const json& wrong : {json{{"fault", {{"times", 1}}}}, json{{"fault", {{"path", "/a"}, {"status", 42}}}},
                            json{{"fault", {{"path", "/a"}, {"times", 0}}}}, json{{"fault", {{"path", "/a"}, {"size", -1}}}},
                            json{{"fault", {{"path", "/a"}, {"rate", -2}}}}, json{{"proxy_fault", {{"times", 1}}}},
                            json{{"proxy_fault", {{"status", 407}, {"silent", true}}}},
                            json{{"proxy_fault", {{"status", 407}, {"version", "HTTP/2"}}}}, json::array()}) {
    EXPECT_FALSE(server.Control(wrong)) << wrong.dump();
  }
  // The reset also empties the request log.
  ASSERT_TRUE(server.Control({{"reset", true}}));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(StandIn, FilesComeOnlyFromThePackageFolder) {
  const fs::path packages = root_.dir() / "packages";
  fs::create_directories(packages);
  std::ofstream(packages / "a.bin") << "package";
  // A file just outside the package folder; none of the traversal paths below may reach it.
  std::ofstream(root_.dir() / "secret.txt") << "secret";
  testing_support::Devserver server(root_, json::object(), packages);
  ASSERT_TRUE(server.ready());
  auto client = Client(server.production_port());
  httplib::Result found = client->Get("/files/a.bin");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(found->body, "package");
  // Plain, partly percent-encoded and fully percent-encoded parent references, plus a bare "..".
  // Each must give 404 with no trace of the secret in the body.
  for (const char* path : {"/files/../secret.txt", "/files/..%2Fsecret.txt", "/files/%2E%2E%2Fsecret.txt", "/files/.."}) {
    httplib::Result refused = client->Get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 404) << path;
    EXPECT_EQ(refused->body.find("secret"), std::string::npos) << path;
  }
}

TEST_F(StandIn, PackageTreesAreServedAsSevenZipPackagesOfTheirFiles) {
  const fs::path tree = root_.dir() / "tree";
  fs::create_directories(tree / "resources");
  std::ofstream(tree / "resources" / "apk.ico") << "icon";
  std::ofstream(tree / "Setup.exe") << "setup";
  const fs::path packages = root_.dir() / "packages";
  // `package_trees` maps a served name to a directory. No App.7z exists in the package folder, so
  // the served archive must come from the tree's files.
  testing_support::Devserver server(root_, {{"package_trees", {{"App.7z", tree.string()}}}}, packages);
  ASSERT_TRUE(server.ready());
  httplib::Result served = Client(server.production_port())->Get("/files/App.7z");
  ASSERT_TRUE(served);
  ASSERT_EQ(served->status, 200);
  std::ofstream(root_.DriveC() / "App.7z", std::ios::binary) << served->body;

  std::ofstream(root_.DriveC() / "7za.dll", std::ios::binary) << platform::kArchiveLibraryImage;
  auto library = platform::ArchiveLibrary::Load(u"C:\\7za.dll");
  ASSERT_TRUE(library.ok()) << library.Text();
  // Extraction must reproduce the tree's relative paths and file contents.
  const platform::Result<> status = library.value().Extract7z(u"C:\\App.7z", u"C:\\App");
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(ReadFile(root_.DriveC() / "App" / "resources" / "apk.ico"), "icon");
  EXPECT_EQ(ReadFile(root_.DriveC() / "App" / "Setup.exe"), "setup");
}

TEST_F(StandIn, RefusesToStartOnAWrongConfigurationOrSettingsFile) {
  const fs::path config = root_.dir() / "bad.json";
  const fs::path bin = testing_support::BinPath("tessaro-devserver");
  // The last: package trees without a package folder to put the packages in.
  for (const char* text : {R"({"signing_key":"XYZ"})", "[1]", R"({"install_sources":[]})",
                           R"({"package_trees":{"a.7z":"tree"}})"}) {
    std::ofstream(config) << text;
    testing_support::ProgramRun run =
        testing_support::RunProgram(bin, {"--root", root_.dir().string(), "--config", config.string()});
    EXPECT_EQ(run.exit_code, 1) << text;
    EXPECT_NE(run.err.find("tessaro-devserver: "), std::string::npos) << text;
  }
  // A settings file that is not an object is left alone rather than replaced.
  std::ofstream(root_.dir() / "settings.json") << "not json";
  // All ports are 0 and there is no config, so the settings file alone causes the failure. The
  // file must be left exactly as it was.
  testing_support::ProgramRun run = testing_support::RunProgram(
      bin, {"--root", root_.dir().string(), "--production-port", "0", "--test-port", "0", "--control-port", "0"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(ReadFile(root_.dir() / "settings.json"), "not json");
  // A `--root` with no value exits 2, separate from the configuration failures above.
  EXPECT_EQ(testing_support::RunProgram(bin, {"--root"}).exit_code, 2);
}

TEST_F(StandIn, StopsOnSigtermWhileAnAnswerIsDelayed) {
  testing_support::Devserver server(root_);
  ASSERT_TRUE(server.ready());
  // No `times` is given, so the rule stays, and a ten-minute delay outlasts both the client's read
  // timeout and the deadline below.
  ASSERT_TRUE(server.AddFault({{"path", "/files/a"}, {"delay_ms", 600000}}));
  auto waiting = std::async(std::launch::async, [this, port = server.production_port()] {
    return static_cast<bool>(Client(port)->Get("/files/a"));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 s until the delayed request is counted as in progress, so the stop happens
  // while the answer is still pending.
  while (server.Stats().value("in_progress", 0) != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server.Stats().value("in_progress", 0), 1);
  // The stop must still report 0. Waiting on the future keeps the client thread from outliving the
  // test; whether its request failed is not checked.
  EXPECT_EQ(server.Stop(), 0);
  waiting.wait();
}

}  // namespace

// The package host's slow and wrong answers: a delay before the headers, a stall after some bytes,
// and bytes that differ from the file.
TEST_F(StandIn, PackageHostDelaysStallsAndChangesContentOnRequest) {
  const fs::path packages = root_.dir() / "packages";
  fs::create_directories(packages);
  const std::string content(20000, 'p');
  std::ofstream(packages / "a.bin", std::ios::binary) << content;
  testing_support::Devserver server(root_, json::object(), packages);
  ASSERT_TRUE(server.ready());
  // The package host is reached with a plain HTTP client on its own port, unlike the TLS listeners
  // above.
  httplib::Client client("127.0.0.1", server.packages_port());
  client.set_read_timeout(60, 0);
  using Clock = std::chrono::steady_clock;

  // The delay comes before the headers and leaves the body intact.
  ASSERT_TRUE(server.AddPackageFault({{"path", "/pkg/a.bin"}, {"times", 1}, {"delay_ms", 400}}));
  Clock::time_point began = Clock::now();
  httplib::Result delayed = client.Get("/pkg/a.bin");
  ASSERT_TRUE(delayed);
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(400));
  EXPECT_EQ(delayed->body, content);

  // After 5000 bytes the host pauses for 400 ms, then sends the rest.
  ASSERT_TRUE(server.AddPackageFault({{"path", "/pkg/a.bin"}, {"times", 1}, {"stall_after", 5000}, {"stall_ms", 400}}));
  std::string got;
  bool split_at_stall = false;
  began = Clock::now();
  httplib::Result stalled = client.Get("/pkg/a.bin", [&](const char* data, size_t length) {
    // Checked before appending: true when some chunk starts at exactly 5000 received bytes,
    // meaning the previous chunk ended at the stall point.
    split_at_stall = split_at_stall || got.size() == 5000;
    got.append(data, length);
    return true;
  });
  ASSERT_TRUE(stalled);
  // Measured from before the request: the stall's own start is not seen here.
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(400));
  EXPECT_EQ(got, content);
  EXPECT_TRUE(split_at_stall) << "no chunk ended at the stall point";

  // The changed content keeps the status and the length but not the bytes. With `times` 1, the
  // following request gets the real file again.
  ASSERT_TRUE(server.AddPackageFault({{"path", "/pkg/a.bin"}, {"times", 1}, {"change_content", true}}));
  httplib::Result changed = client.Get("/pkg/a.bin");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body.size(), content.size());
  EXPECT_NE(changed->body, content);
  EXPECT_EQ(client.Get("/pkg/a.bin")->body, content) << "the fault was for one request";
}
