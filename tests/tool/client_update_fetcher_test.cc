// The client-update query against the stand-in service: the manifest, its retries on a fake clock,
// the fallback client, and the error events.
#include "src/tool/client_update_fetcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "common/portable/webclient/web_settings.h"
#include "platform/core/win_path.h"
#include "platform/net/proxy_config.h"
#include "platform/registry/registry.h"
#include "src/config/global_config.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"

namespace tool {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kClientUpdatePath[] = "/v3/vezk_client_update";
// The endpoint every fault and request count below is keyed to; other paths on the test server
// answer normally.
constexpr char kUpdateFallbackAgent[] = "velmora_install";
// The bytes written as Application.7z; the reported component size is checked against
// kPackageBytes.size(), 70000.
const std::string kPackageBytes(70000, 'a');

// Called from server_'s initializer, so it runs after root_ exists and before the server reads its
// packages at start.
std::filesystem::path MakePackages(const testing_support::TempMachineRoot& root) {
  const std::filesystem::path folder = root.dir() / "packages";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "Application.7z", std::ios::binary) << kPackageBytes;
  return folder;
}

// The answer's size, md5 and url are not set here: the server fills them from the named file, as
// the first test checks.
json Manifest(const std::string& version) {
  return {{"version", version},
          {"exp_id", "exp-42"},
          {"components", {{{"name", "Application"}, {"type", 1}, {"version", "5.0.0.1"}, {"file", "Application.7z"}}}}};
}

class ClientUpdateQuery : public ::testing::Test {
 protected:
  // The product name is set before any registry key is read; with auto-advance each pause moves
  // the fake clock by its full length at once, so retries take no real time and the elapsed fake
  // time is the sum of the pauses.
  ClientUpdateQuery() {
    base::MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
    clock_.SetAutoAdvance(true);
  }

  // Channel 7's manifest names a package that is not there and a component without a file: the
  // service reads its packages' digests before it answers, and must start all the same.
  static json Config() {
    const json odd = {{"version", "7"},
                      {"components", {{{"name", "Gone"}, {"type", 1}, {"file", "Gone.7z"}}, {{"name", "NoFile"}}}}};
    // Channel 2000, the one sent when nothing overrides it, has no entry of its own and gets
    // "default"; "3001" serves the registry test.
    return {{"client_update", {{"default", Manifest("5.0.0.1")}, {"3001", Manifest("6.0")}, {"7", odd}}}};
  }

  // The nv_error events, as {error_code, detail_code_0..3}.
  static std::vector<std::vector<std::string>> ErrorEvents() {
    std::vector<std::vector<std::string>> errors;
    for (const auto& event : testing_support::ReadEventLog()) {
      if (event.event != "nv_error") continue;
      std::vector<std::string> codes;
      // at() throws when an nv_error event lacks any of the five parameters, which fails the test
      // instead of padding the row.
      for (const char* name : {"error_code", "detail_code_0", "detail_code_1", "detail_code_2", "detail_code_3"}) {
        codes.push_back(event.params.at(name));
      }
      errors.push_back(codes);
    }
    return errors;
  }

  // Member order matters: server_ needs root_ and the packages, and start_ is read only after
  // use_clock_ has installed the fake clock.
  testing_support::TempMachineRoot root_;
  testing_support::Devserver server_{root_, Config(), MakePackages(root_)};
  base::FakeClock clock_;
  base::ScopedClockOverride use_clock_{clock_};
  const base::Clock::TimePoint start_ = clock_.Now();
};

TEST_F(ClientUpdateQuery, GivesTheComponentListForTheCheckedRequest) {
  ASSERT_TRUE(server_.ready());
  const std::optional<data::ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "5.0.0.1");
  EXPECT_EQ(info->exp_id, "exp-42");
  ASSERT_EQ(info->components.size(), 1u);
  const data::Component& component = info->components[0];
  EXPECT_EQ(component.name, "Application");
  EXPECT_EQ(component.type, 1);
  EXPECT_EQ(component.size, kPackageBytes.size());
  EXPECT_EQ(component.md5, "0b21388e04a856f824a29c58d71c8d40");  // MD5 of the 70000 bytes
  // The url is built on the server's production port, so a wrong base address shows up here.
  EXPECT_EQ(component.url, "https://127.0.0.1:" + std::to_string(server_.production_port()) + "/files/Application.7z");

  // The stand-in checked the body's members and types (the environment record's included): it
  // answers 400 to anything else.
  const json requests = server_.RequestsTo(kClientUpdatePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["verdict"], "ok");
  EXPECT_EQ(requests[0]["status"], 200);
  const json body = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["supply_channel"], 2000);
  EXPECT_EQ(body["scene"], 2);
  EXPECT_EQ(body["env_info"].size(), 30u);
  // The fake clock moved not at all, so no pause ran before or after the one attempt.
  EXPECT_EQ(clock_.Now(), start_) << "no pause after a success";
  EXPECT_TRUE(ErrorEvents().empty());
}

TEST_F(ClientUpdateQuery, APackageReplacedAfterTheServiceStartedIsAnsweredAsItIsNow) {
  ASSERT_TRUE(server_.ready());
  // The file is rewritten with 50000 bytes after the server has started; the answer must carry the
  // new size and digest, so they are read for each request.
  std::ofstream(root_.dir() / "packages" / "Application.7z", std::ios::binary | std::ios::trunc)
      << std::string(50000, 'b');
  const std::optional<data::ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->components.size(), 1u);
  EXPECT_EQ(info->components[0].size, 50000u);
  EXPECT_EQ(info->components[0].md5, "260642c7ead354b55a184614cc8ee942");  // MD5 of the 50000 bytes
}

TEST_F(ClientUpdateQuery, TheRegistrysDebugChannelWins) {
  ASSERT_TRUE(server_.ready());
  // An InstallChannelId QWORD under the product's machine key replaces the default channel 2000 in
  // the body, and the answer comes from the "3001" manifest, version "6.0".
  ASSERT_TRUE(base::reg::SetQword(platform::Hive::kLocalMachine,
                                  base::MultiInst::Instance().GetRegKey(base::kComponentProduct), u"InstallChannelId",
                                  3001));
  const std::optional<data::ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "6.0");
  EXPECT_EQ(json::parse(server_.RequestsTo(kClientUpdatePath)[0]["body"].get<std::string>())["supply_channel"], 3001);
}

TEST_F(ClientUpdateQuery, ThreeUnavailableAnswersAreRetriedTwoSecondsApart) {
  ASSERT_TRUE(server_.ready());
  // With times 3, only the first three attempts get 503 "busy"; the fourth reaches the normal
  // answer.
  ASSERT_TRUE(server_.AddFault({{"path", kClientUpdatePath}, {"times", 3}, {"status", 503}, {"body", "busy"}}));
  const std::optional<data::ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->components.size(), 1u);
  const json requests = server_.RequestsTo(kClientUpdatePath);
  ASSERT_EQ(requests.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(requests[i]["status"], 503);
  EXPECT_EQ(requests[3]["status"], 200);
  // Three failures do not yet switch to the fallback client.
  EXPECT_NE(requests[3]["headers"].value("user-agent", ""), kUpdateFallbackAgent) << "the fourth attempt is libcurl's";
  // Three pauses of 2 s each give 6 s; the success after them adds none.
  EXPECT_EQ(clock_.Now() - start_, 6s);
  EXPECT_TRUE(ErrorEvents().empty());
}

// An answer that trickles or never ends is cut, so one attempt cannot hold the query: the next
// attempt goes after the usual pause.
TEST_F(ClientUpdateQuery, AnAnswerTooSlowOrTooLongEndsItsAttemptAndTheNextOneGoes) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    json fault;
    int query_timeout_ms;  // short only where it is what ends the answer
    const char* curl_error;
  } cases[] = {
      {"2 bytes a second", {{"body", "{}"}, {"size", 400}, {"rate", 2}}, 2000, "28"},
      {"500 MB", {{"size", int64_t{500} << 20}}, 30000, "23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.SetSettings({{"web_query_timeout_ms", c.query_timeout_ms}});
    // The index &c - cases, 0 then 1, gives each case its own log, so the cgi_monitor events
    // counted are only this case's.
    testing_support::EnableEventLog(root_, "events-" + std::to_string(&c - cases) + ".jsonl");  // a fresh log
    // Resetting the server drops the earlier case's recorded requests, so exactly two are counted:
    // the cut attempt and the success.
    ASSERT_TRUE(server_.Control({{"reset", true}}));
    json fault = c.fault;
    fault["path"] = kClientUpdatePath;
    fault["times"] = 1;
    ASSERT_TRUE(server_.AddFault(fault));
    const base::Clock::TimePoint began = clock_.Now();
    const std::optional<data::ClientUpdateInfo> info = RequestClientUpdateInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "5.0.0.1");
    EXPECT_EQ(server_.RequestsTo(kClientUpdatePath).size(), 2u);
    EXPECT_EQ(clock_.Now() - began, 2s);
    std::vector<std::string> errors;
    for (const auto& event : testing_support::ReadEventLog()) {
      if (event.event != "cgi_monitor") continue;
      // A cgi_request_result of "0" marks a success; any other result carries libcurl's code in
      // cgi_request_error_code.
      const bool ok = event.params.at("cgi_request_result") == "0";
      errors.push_back(ok ? "ok" : event.params.at("cgi_request_error_code"));
    }
    EXPECT_EQ(errors, (std::vector<std::string>{c.curl_error, "ok"}));
    EXPECT_TRUE(ErrorEvents().empty());
  }
}

TEST_F(ClientUpdateQuery, WithLibcurlRefusedTheFallbackAnswersAfterFifteenAttempts) {
  ASSERT_TRUE(server_.ready());
  // Without "times" the 403 holds for every libcurl attempt; only the fallback's user-agent gets
  // through.
  ASSERT_TRUE(
      server_.AddFault({{"path", kClientUpdatePath}, {"status", 403}, {"unless_user_agent", kUpdateFallbackAgent}}));
  const std::optional<data::ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "5.0.0.1");
  const json requests = server_.RequestsTo(kClientUpdatePath);
  // Fifteen libcurl attempts, then one by the fallback: 16 requests.
  ASSERT_EQ(requests.size(), 16u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(requests[i]["status"], 403);
  EXPECT_EQ(requests[15]["headers"]["user-agent"], kUpdateFallbackAgent);
  EXPECT_EQ(requests[15]["verdict"], "ok");
  // Fifteen pauses of 2 s each give 30 s, the pause after the fifteenth included.
  EXPECT_EQ(clock_.Now() - start_, 30s) << "a pause follows every failed attempt, the last one included";
  EXPECT_TRUE(ErrorEvents().empty()) << "a fallback success reports nothing";
}

TEST_F(ClientUpdateQuery, AnUnresolvableServiceIsReachedThroughTheUsersProxy) {
  ASSERT_TRUE(server_.ready());
  const std::string base = server_.ProxiedUrl("");
  // The client-update service's production address becomes the proxied base, which the tests's
  // comments say libcurl cannot reach directly.
  root_.SetSettings({{web_client::SettingKeysOf(web_client::Service::kClientUpdate).production, base}});
  platform::RegKey key;
  ASSERT_TRUE(key.Create(platform::Hive::kCurrentUser, platform::kInternetSettingsKey, platform::kKeyWrite).ok());
  const uint32_t on = 1;
  ASSERT_TRUE(key.SetValue(u"ProxyEnable", platform::kRegDword, &on, sizeof(on)).ok());
  const std::u16string proxy = platform::Utf8ToUtf16("127.0.0.1:" + std::to_string(server_.proxy_port()));
  // The REG_SZ byte count includes the terminating null, at two bytes per UTF-16 unit.
  ASSERT_TRUE(key.SetValue(u"ProxyServer", platform::kRegSz, proxy.c_str(), static_cast<uint32_t>((proxy.size() + 1) * 2)).ok());

  const std::optional<data::ClientUpdateInfo> info = RequestClientUpdateInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->components.size(), 1u);
  // libcurl never reached it; the fallback did, through one tunnel.
  const json requests = server_.RequestsTo(kClientUpdatePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["user-agent"], kUpdateFallbackAgent);
  const json connects = server_.Stats()["proxy"]["connects"];
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["outcome"], "tunnel");
  EXPECT_EQ(connects[0]["target"], base.substr(std::string("https://").size()));
  EXPECT_TRUE(ErrorEvents().empty());
}

TEST_F(ClientUpdateQuery, NoAnswerFromEitherClientReportsBothResults) {
  ASSERT_TRUE(server_.ready());
  // The first fault answers each libcurl attempt with 503 but skips the fallback's user-agent,
  // whose request falls through to the second fault and gets 502.
  ASSERT_TRUE(
      server_.AddFault({{"path", kClientUpdatePath}, {"status", 503}, {"unless_user_agent", kUpdateFallbackAgent}}));
  ASSERT_TRUE(server_.AddFault({{"path", kClientUpdatePath}, {"status", 502}}));
  EXPECT_FALSE(RequestClientUpdateInfo());
  EXPECT_EQ(server_.RequestsTo(kClientUpdatePath).size(), 16u);
  // The single event holds error code 1, then libcurl's HTTP status and transport code (503, 0),
  // then the fallback's status and code (502, 0).
  EXPECT_EQ(ErrorEvents(), (std::vector<std::vector<std::string>>{{"1", "503", "0", "502", "0"}}));
}

TEST_F(ClientUpdateQuery, NoServiceReportsTransportErrors) {
  ASSERT_TRUE(server_.ready());
  // Once the server is stopped, neither client gets an HTTP answer.
  ASSERT_EQ(server_.Stop(), 0);
  EXPECT_FALSE(RequestClientUpdateInfo());
  // libcurl could not connect (7); the fallback got no status (404) and records no error.
  EXPECT_EQ(ErrorEvents(), (std::vector<std::vector<std::string>>{{"1", "0", "7", "404", "0"}}));
}

TEST_F(ClientUpdateQuery, AnAnswerThatDoesNotReadReportsSix) {
  ASSERT_TRUE(server_.ready());
  // Bodies in order: not JSON, no data member, data without exp_id, exp_id as a number, and a
  // component with neither file nor url.
  const char* bodies[] = {
      "not json",
      R"({"code":0})",
      R"({"code":0,"data":{"version":"1","components":[]}})",
      R"({"code":0,"data":{"version":"1","exp_id":7,"components":[]}})",
      R"({"code":0,"data":{"version":"1","components":[{"size":1,"type":1,"name":"a","md5":"m","version":"v"}]}})",
  };
  for (const char* body : bodies) {
    // Each body is served once; a retry would get the normal answer and succeed, so each
    // EXPECT_FALSE also shows that no retry happened.
    ASSERT_TRUE(server_.AddFault({{"path", kClientUpdatePath}, {"times", 1}, {"status", 200}, {"body", body}}));
    EXPECT_FALSE(RequestClientUpdateInfo()) << body;
  }
  // One nv_error with code 6 and all detail codes 0 for each of the five bodies.
  EXPECT_EQ(ErrorEvents(), std::vector<std::vector<std::string>>(std::size(bodies), {"6", "0", "0", "0", "0"}));
  EXPECT_EQ(server_.RequestsTo(kClientUpdatePath).size(), std::size(bodies))
      << "an answer that does not read is not retried";
}

TEST_F(ClientUpdateQuery, AStopEndsTheRetriesWithoutFallbackOrReport) {
  ASSERT_TRUE(server_.ready());
  // Without auto-advance, the pause after the first 503 blocks on the fake clock, which gives the
  // test a point at which to stop it.
  clock_.SetAutoAdvance(false);
  ASSERT_TRUE(server_.AddFault({{"path", kClientUpdatePath}, {"status", 503}}));
  std::stop_source stop;
  auto result = std::async(std::launch::async, [&] { return RequestClientUpdateInfo(stop.get_token()); });
  // This returns once one thread is waiting on the fake clock, which here can only be the query's
  // pause.
  ASSERT_TRUE(clock_.WaitForBlocked(1));  // in the pause after the first attempt
  stop.request_stop();
  // This bound is real time, since std::future does not use the fake clock.
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  // The stop during the first pause leaves one request and no fallback attempt.
  EXPECT_EQ(server_.RequestsTo(kClientUpdatePath).size(), 1u);
  EXPECT_TRUE(ErrorEvents().empty());
}

TEST(InstallerResPath, IsBelowTheProductTempFolder) {
  testing_support::TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  // Every result lies under <product temp>\installer_res.
  const platform::WString base = platform::winpath::Join(base::GetProductTempDir(base::kTempRoot), u"installer_res");
  EXPECT_EQ(GetInstallerResPath("com.example.game", "app.ico"), platform::winpath::Join(base, u"com.example.game\\app.ico"));
  // An empty subfolder puts the file directly under the base folder.
  EXPECT_EQ(GetInstallerResPath("", "app.ico"), platform::winpath::Join(base, u"app.ico"));
  // Names from outside stay one path segment each.
  for (auto [sub, file] : {std::pair{"..", "app.ico"}, {"a\\b", "app.ico"}, {"a/b", "app.ico"}, {"C:", "x"},
                           {"app", ".."}, {"app", ""}, {"app", "x*.ico"}}) {
    // A parent step, a separator of either kind, a drive, a wildcard or an empty file name each
    // give an empty path instead of one outside the base.
    EXPECT_EQ(GetInstallerResPath(sub, file), u"") << sub << " " << file;
  }
}

}  // namespace

}  // namespace tool
