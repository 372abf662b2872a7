// The fallback HTTP client against the stand-in services: signed POSTs, GETs into files, the
// attempts, the user's proxy settings from the registry and the machine's trusted certificates.
#include "common/portable/webclient/http_fallback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "common/env_info_source.h"
#include "platform/net/proxy_config.h"
#include "platform/registry/registry.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"

namespace common {

namespace {

using nlohmann::json;

constexpr char kAppDetailPath[] = "/v3/vezk_get_app_detail";
constexpr char kPackage[] = "Application.7z";

// This writes a package of 100000 'p' bytes into the folder the server serves under /files/. The
// download tests compare file sizes against this count.
std::filesystem::path MakePackages(const testing_support::TempMachineRoot& root) {
  const std::filesystem::path folder = root.dir() / "packages";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / kPackage, std::ios::binary) << std::string(100000, 'p');
  return folder;
}

class HttpFallback : public ::testing::Test {
 protected:
  // Enabling the event log lets ReadEventLog see the cgi_monitor report that each request makes.
  HttpFallback() {
    base::MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
  }

  static json Config() {
    return {{"app_details",
             {{"com.example.game",
               {{"pkg_name", "com.example.game"},
                {"app_name", "Game"},
                {"icon", "i"},
                {"downloader_icon", "d"},
                {"game_type", 1}}}}}};
  }

  static std::string AppDetailBody() {
    // The body carries the machine's EnvInfo together with the package name that the configured
    // app detail is keyed by.
    return json{{"env_info", GetEnvInfo()}, {"pkg_name", "com.example.game"}}.dump();
  }

  // HKCU's Internet Settings as the user left them.
  void SetProxySettings(const std::vector<std::pair<const char16_t*, std::u16string>>& texts, bool enable) {
    platform::RegKey key;
    // The key is created if absent under HKCU, so every test can write its own settings from
    // scratch.
    ASSERT_TRUE(key.Create(platform::Hive::kCurrentUser, platform::kInternetSettingsKey, platform::kKeyWrite).ok());
    const uint32_t on = enable ? 1 : 0;
    ASSERT_TRUE(key.SetValue(u"ProxyEnable", platform::kRegDword, &on, sizeof(on)).ok());
    for (const auto& [name, text] : texts) {
      // REG_SZ data is counted in bytes, terminator included, at two bytes per UTF-16 unit. For
      // example, "a:1" is (3 + 1) * 2 = 8 bytes.
      ASSERT_TRUE(key.SetValue(name, platform::kRegSz, text.c_str(), static_cast<uint32_t>((text.size() + 1) * 2)).ok());
    }
  }

  // This is host:port text in the form ProxyServer expects, pointing at the test server's own
  // proxy.
  std::u16string ProxyAddress() const { return platform::Utf8ToUtf16("127.0.0.1:" + std::to_string(server_.proxy_port())); }

  // Each CONNECT the proxy received is recorded with its target, its outcome and the bytes it
  // carried.
  json Connects() const { return server_.Stats()["proxy"]["connects"]; }

  testing_support::TempMachineRoot root_;
  // server_ needs root_ and the package folder made inside it, so it must be declared after root_.
  testing_support::Devserver server_{root_, Config(), MakePackages(root_)};
};

TEST_F(HttpFallback, ASignedPostIsAnsweredAndReported) {
  ASSERT_TRUE(server_.ready());
  const std::string url = server_.ProductionUrl(kAppDetailPath);
  const web_client::HttpResponse response = web_client::HttpFallbackPost(url, AppDetailBody());
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(json::parse(response.body)["data"]["apps"]["com.example.game"]["app_name"], "Game");
  EXPECT_NE(response.header.find("HTTP/1.1 200"), std::string::npos) << response.header;

  const json requests = server_.RequestsTo(kAppDetailPath);
  ASSERT_EQ(requests.size(), 1u);
  // The request is recorded as answered with status 200.
  EXPECT_EQ(requests[0]["verdict"], "ok");  // the signature holds: each signed header went once
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "velmora_install");
  EXPECT_EQ(requests[0]["status"], 200);

  const auto events = testing_support::ReadEventLog();
  // Exactly one report is made per request, and its result is "0" on success.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "cgi_monitor");
  EXPECT_EQ(events[0].params.at("cgi_request_url"), url);
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "0");
}

TEST_F(HttpFallback, AGetWritesTheBodyWhateverTheStatus) {
  ASSERT_TRUE(server_.ready());
  // The Windows path C:\got.7z lands in root_'s drives/C folder.
  const std::filesystem::path out = root_.dir() / "drives" / "C" / "got.7z";
  std::vector<double> progress;
  web_client::HttpResponse response = web_client::HttpFallbackDownload(
      server_.ProductionUrl(std::string("/files/") + kPackage), u"C:\\got.7z",
      [&progress](double percent) { progress.push_back(percent); });
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  // A GET leaves the body empty because its bytes go into the file instead.
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(std::filesystem::file_size(out), 100000u);
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 100.0);
  // Progress is reported in percent, never goes down, and ends at exactly 100.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);

  // An error page lands in the file too; the caller judges by the status.
  response = web_client::HttpFallbackDownload(server_.ProductionUrl("/files/none.7z"), u"C:\\missing.7z", nullptr);
  EXPECT_EQ(response.http_code, 404);
  EXPECT_TRUE(std::filesystem::exists(root_.dir() / "drives" / "C" / "missing.7z"));

  // An empty body neither makes nor truncates the file.
  ASSERT_TRUE(server_.AddFault({{"path", "/files/empty"}, {"times", 1}, {"status", 200}, {"body", ""}}));
  response = web_client::HttpFallbackDownload(server_.ProductionUrl("/files/empty"), u"C:\\got.7z", nullptr);
  EXPECT_EQ(response.http_code, 200);
  // The file is still the 100000 bytes from the first download, so the empty answer wrote nothing.
  EXPECT_EQ(std::filesystem::file_size(out), 100000u);
}

// The path of the GET is another account's to plant a link at: the file is put there, the link's
// target never touched.
TEST_F(HttpFallback, AGetReplacesALinkAtItsPathAndNeverWritesThroughIt) {
  ASSERT_TRUE(server_.ready());
  const std::filesystem::path outside = root_.dir() / "outside.bin";
  const std::filesystem::path folder = root_.dir() / "drives" / "C" / "dl";
  const std::filesystem::path target = folder / "got.7z";
  ASSERT_TRUE(server_.AddFault({{"path", "/files/empty"}, {"status", 200}, {"body", ""}}));
  struct Case {
    const char* name;
    const char* path;
    int32_t http_code;
    std::optional<uintmax_t> size;  // of the file put in place; none: the link stays
  } cases[] = {
      {"the package", "/files/Application.7z", 200, 100000},
      {"an error page", "/files/none.7z", 404, std::nullopt},
      {"an empty answer", "/files/empty", 200, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a folder holding only the link, with the outside file reset to the
    // four bytes "keep".
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(outside, std::ios::binary | std::ios::trunc) << "keep";
    std::filesystem::create_symlink(outside, target);
    const web_client::HttpResponse response =
        web_client::HttpFallbackDownload(server_.ProductionUrl(c.path), u"C:\\dl\\got.7z", nullptr);
    EXPECT_EQ(response.http_code, c.http_code);
    EXPECT_EQ(response.error_code, 0);
    // These are still the four bytes of "keep", whatever the answer was, so nothing was written
    // through the link.
    EXPECT_EQ(std::filesystem::file_size(outside), 4u);
    if (c.size) {
      EXPECT_FALSE(std::filesystem::is_symlink(target));
      EXPECT_EQ(std::filesystem::file_size(target), *c.size);
    } else if (c.http_code == 200) {
      EXPECT_TRUE(std::filesystem::is_symlink(target)) << "nothing came: nothing is put in place";
    } else {
      EXPECT_FALSE(std::filesystem::is_symlink(target)) << "an error page is put in place like any body";
    }
    size_t entries = 0;
    // The folder holds exactly one entry, the link or the file that replaced it.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
  }
}

TEST_F(HttpFallback, NoServerGives404AndNoError) {
  ASSERT_TRUE(server_.ready());
  const std::string url = server_.ProductionUrl(kAppDetailPath);
  // The URL is taken before stopping, since it needs the server's port. Stop returns 0 once the
  // server is down.
  ASSERT_EQ(server_.Stop(), 0);
  const web_client::HttpResponse response = web_client::HttpFallbackPost(url, AppDetailBody());
  // With nothing listening the result is 404 with error_code 0, and the report carries "-1".
  EXPECT_EQ(response.http_code, 404);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(response.body, "");

  const auto events = testing_support::ReadEventLog();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].params.at("cgi_request_result"), "-1");
}

TEST_F(HttpFallback, TheRegistrysNamedProxyServesTheNextAttempt) {
  ASSERT_TRUE(server_.ready());
  // This URL reaches the service only through the proxy, so a direct attempt ends as 404.
  const std::string url = server_.ProxiedUrl(kAppDetailPath);
  // Turned off, the proxy is not used.
  SetProxySettings({{u"ProxyServer", ProxyAddress()}}, false);
  // A 404 with no CONNECT recorded shows the disabled setting was ignored.
  EXPECT_EQ(web_client::HttpFallbackPost(url, AppDetailBody()).http_code, 404);
  EXPECT_EQ(Connects().size(), 0u);
  // A bypass list that names the host keeps it direct.
  SetProxySettings({{u"ProxyServer", ProxyAddress()}, {u"ProxyOverride", u"<local>;*.TESSARO.invalid"}}, true);
  EXPECT_EQ(web_client::HttpFallbackPost(url, AppDetailBody()).http_code, 404);
  EXPECT_EQ(Connects().size(), 0u);

  // The http entry names port 9, so success and a tunnel on the test proxy show that the https
  // entry was the one chosen for this https URL.
  SetProxySettings({{u"ProxyServer", u"http=127.0.0.1:9;https=" + ProxyAddress()}, {u"ProxyOverride", u"<local>"}},
                   true);
  const web_client::HttpResponse response = web_client::HttpFallbackPost(url, AppDetailBody());
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(json::parse(response.body)["data"]["apps"]["com.example.game"]["app_name"], "Game");
  const json connects = Connects();
  ASSERT_EQ(connects.size(), 1u);
  // The proxy is asked to tunnel to the service's host at its production port.
  EXPECT_EQ(connects[0]["target"], "services.tessaro.invalid:" + std::to_string(server_.production_port()));
  EXPECT_EQ(connects[0]["outcome"], "tunnel");
  EXPECT_GT(connects[0]["bytes_down"].get<uint64_t>(), 0u);
  EXPECT_EQ(server_.RequestsTo(kAppDetailPath).back()["verdict"], "ok");
}

TEST_F(HttpFallback, AnAutomaticConfigurationScriptIsAskedWithinTheAttempt) {
  ASSERT_TRUE(server_.ready());
  const std::string url = server_.ProxiedUrl(kAppDetailPath);
  // No script can be run here: an unknown one fails the lookup, and its error is the result's.
  SetProxySettings({{u"AutoConfigURL", u"http://wpad.lan/unknown.pac"}}, false);
  web_client::HttpResponse response = web_client::HttpFallbackPost(url, AppDetailBody());
  EXPECT_EQ(response.http_code, 404);
  // This is the error code the failed script lookup reports, passed through alongside the 404.
  EXPECT_EQ(response.error_code, 12180);

  // Mapping the script URL to the proxy address makes the lookup succeed. The proxy is then used
  // even though ProxyEnable is off.
  root_.DescribeMachine({{"proxy_auto_config", {{"http://wpad.lan/proxy.pac", platform::Utf16ToUtf8(ProxyAddress())}}}});
  SetProxySettings({{u"AutoConfigURL", u"http://wpad.lan/proxy.pac"}}, false);
  response = web_client::HttpFallbackPost(url, AppDetailBody());
  EXPECT_EQ(response.http_code, 200);
  EXPECT_EQ(response.error_code, 0);
  EXPECT_EQ(Connects().size(), 1u);
}

// The relay reads the proxy's answers, so none of them can hold a request beyond its limits: a
// refusal is the answer, silence a time-out, a proxy that is not there a send that failed.
TEST_F(HttpFallback, AProxysRefusalIsTheAnswerAndItsSilenceATimeOut) {
  ASSERT_TRUE(server_.ready());
  const std::string tls_url = server_.ProxiedUrl(kAppDetailPath);
  const std::string plain_url = "http://services.tessaro.invalid:" + std::to_string(server_.production_port()) + "/x";
  struct Case {
    const char* name;
    json proxy_fault;
    std::string url;
    std::u16string proxy;  // the stand-in's when empty
    int32_t http_code;
    int32_t error_code;
    std::vector<std::string> outcomes;  // of the CONNECTs the stand-in's proxy read
  } cases[] = {
      {"407 with Connection: close", {{"status", 407}, {"connection_close", true}}, tls_url, u"", 407, 0, {"fault"}},
      {"an HTTP/1.0 refusal", {{"status", 403}, {"version", "HTTP/1.0"}}, tls_url, u"", 403, 0, {"fault"}},
      {"no answer", {{"silent", true}}, tls_url, u"", 404, 12002, {"fault", "fault"}},
      {"an answer that is no HTTP", {{"answer", "SSH-2.0-OpenSSH_9.2\r\n\r\n"}}, tls_url, u"", 404, 12152,
       {"fault", "fault"}},
      {"a head without end", {{"answer", "HTTP/1.1 200 OK\r\n" + std::string(20000, 'h')}}, tls_url, u"", 404,
       12152, {"fault", "fault"}},
      {"no proxy there", nullptr, tls_url, u"127.0.0.1:1", 404, 0, {}},
      {"plain http, passed on as it stands", nullptr, plain_url, u"", 405, 0, {"bad_request"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // reset clears the previous case's proxy fault and its record of CONNECTs.
    ASSERT_TRUE(server_.Control({{"reset", true}}));
    // The query's limit is what ends a send the proxy leaves unanswered; elsewhere it is long.
    const bool silent = c.proxy_fault.is_object() && c.proxy_fault.value("silent", false);
    root_.SetSettings({{"web_query_timeout_ms", silent ? 1500 : 30000}});
    if (!c.proxy_fault.is_null()) {
      ASSERT_TRUE(server_.Control({{"proxy_fault", c.proxy_fault}}));
    }
    SetProxySettings({{u"ProxyServer", c.proxy.empty() ? ProxyAddress() : c.proxy}}, true);
    const web_client::HttpResponse response = web_client::HttpFallbackPost(c.url, AppDetailBody());
    EXPECT_EQ(response.http_code, c.http_code);
    EXPECT_EQ(response.error_code, c.error_code);
    EXPECT_EQ(response.body, "");
    // A refusal hands back the proxy's own status line as the header. The 404 results have no
    // header from the proxy to check.
    if (c.http_code != 404) {
      EXPECT_EQ(response.header.find("HTTP/1."), 0u) << response.header;
    }
    std::vector<std::string> outcomes;
    for (const json& connect : Connects()) outcomes.push_back(connect["outcome"]);
    // The failing cases record two CONNECTs, showing a second attempt went through the proxy
    // again. A refusal ends after the first.
    EXPECT_EQ(outcomes, c.outcomes);
    // No case reaches the service itself.
    EXPECT_TRUE(server_.RequestsTo(kAppDetailPath).empty());
  }
}

// A request given a time-out of its own ends within it whatever holds it up, its attempts
// together, while each send alone could wait for the query limit (30 s here).
TEST_F(HttpFallback, ARequestsTimeOutBoundsAllItsAttemptsTogether) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    json fault;        // of the service
    json proxy_fault;  // of the stand-in's proxy, which then serves the attempts after the first
  } cases[] = {
      {"a service that never answers", {{"path", kAppDetailPath}, {"delay_ms", 600000}}, nullptr},
      {"a proxy that never answers", nullptr, {{"silent", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_.Control({{"reset", true}}));
    std::string url = server_.ProductionUrl(kAppDetailPath);
    if (!c.fault.is_null()) {
      ASSERT_TRUE(server_.AddFault(c.fault));
    }
    if (!c.proxy_fault.is_null()) {
      ASSERT_TRUE(server_.Control({{"proxy_fault", c.proxy_fault}}));
      SetProxySettings({{u"ProxyServer", ProxyAddress()}}, true);
      url = server_.ProxiedUrl(kAppDetailPath);
    }
    const auto start = std::chrono::steady_clock::now();
    const web_client::HttpResponse response =
        web_client::HttpFallbackPost(url, AppDetailBody(), std::chrono::milliseconds(1500));
    const auto took = std::chrono::steady_clock::now() - start;
    // 15 s is well under the 30 s a single send could wait, so passing shows the request's own
    // limit is what ended it.
    EXPECT_LT(took, std::chrono::seconds(15)) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
    EXPECT_EQ(response.http_code, 404);
    // Both holdups end with the same result, 404 and error code 12002.
    EXPECT_EQ(response.error_code, 12002);
  }
}

TEST_F(HttpFallback, AnUntrustedCertificateStopsTheRequest) {
  ASSERT_TRUE(server_.ready());
  // Removing the server's certificate from the root's trusted certificates leaves the TLS
  // handshake unable to verify it.
  std::filesystem::remove(root_.dir() / "certificates" / "tessaro-devserver.pem");
  const web_client::HttpResponse response =
      web_client::HttpFallbackPost(server_.ProductionUrl(kAppDetailPath), AppDetailBody());
  EXPECT_EQ(response.http_code, 404);
  EXPECT_EQ(response.body, "");
  // The request stopped before anything reached the service, so nothing is recorded.
  EXPECT_EQ(server_.RequestsTo(kAppDetailPath).size(), 0u);
}

}  // namespace

}  // namespace common
