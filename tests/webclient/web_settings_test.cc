// Where the services are looked for, the signing key and the stall limit, from the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "common/portable/webclient/web_settings.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace {

using web_client::Service;

// The current-user key under which SetDebugMode writes the debug switch.
constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";

// A fresh temporary machine root for every test, so settings and registry values written by one
// test do not reach the next; the constructor initialises the multi-instance environment before
// any lookup.
class WebSettings : public ::testing::Test {
 protected:
  WebSettings() { base::MultiInst::Instance().Init(u"Tessaro"); }
  void SetDebugMode(bool on) {
    // The switch is a 64-bit value, 1 or 0; an ASSERT in a void helper ends only the helper, so a
    // failed write still lets the test go on.
    ASSERT_TRUE(base::reg::SetQword(platform::Hive::kCurrentUser, kProductKey, u"api_debug_mode", on ? 1 : 0));
  }
  testing_support::TempMachineRoot root_;
};

TEST_F(WebSettings, WithoutSettingsEveryServiceIsOnLoopback) {
  for (Service service : web_client::kAllServices) {
    // With no settings every service falls back to loopback port 17443, and the path is appended
    // as given.
    EXPECT_EQ(web_client::ServiceUrl(service, "/v3/x"), "https://127.0.0.1:17443/v3/x");
  }
  SetDebugMode(true);
  // The debug switch alone moves the recall service to port 17444 when no test host is set.
  EXPECT_EQ(web_client::ServiceUrl(Service::kRecall, "/v3/vezk_recall"), "https://127.0.0.1:17444/v3/vezk_recall");
}

TEST_F(WebSettings, TheDebugSwitchPicksTheTestHostWhenOneIsSet) {
  std::set<std::string> keys;
  nlohmann::json settings;
  for (Service service : web_client::kAllServices) {
    const web_client::ServiceKeys named = web_client::SettingKeysOf(service);
    keys.insert(named.production);
    keys.insert(named.test);
    // Each value ends in its own key name, so a resolved URL shows exactly which key was read.
    settings[named.production] = std::string("https://prod.example/") + named.production;
    settings[named.test] = std::string("https://test.example/") + named.test;
  }
  // The set drops duplicates, so this size proves that no two services share a key and that no
  // production key equals a test key.
  ASSERT_EQ(keys.size(), 2 * std::size(web_client::kAllServices)) << "every URL has a key of its own";
  root_.SetSettings(settings);

  EXPECT_EQ(web_client::ServiceUrl(Service::kClientUpdate, "/p"), "https://prod.example/client_update_url/p");
  SetDebugMode(true);
  EXPECT_EQ(web_client::ServiceUrl(Service::kClientUpdate, "/p"), "https://test.example/client_update_test_url/p");
  EXPECT_EQ(web_client::ServiceUrl(Service::kDiagnosisUpload, "/p"),
            "https://test.example/diagnosis_upload_test_url/p");
  // The production keys written before are still read afterwards, and an empty test host counts as
  // unset: with debug on, the production URL is used.
  root_.SetSettings({{"app_detail_test_url", ""}});
  EXPECT_EQ(web_client::ServiceUrl(Service::kAppDetail, "/p"), "https://prod.example/app_detail_url/p");
  SetDebugMode(false);
  EXPECT_EQ(web_client::ServiceUrl(Service::kInstallSource, "/p"), "https://prod.example/install_source_url/p");
}

TEST_F(WebSettings, SigningKeyAndTimeLimits) {
  // Defaults with no settings: a 32-character lowercase hex key, a 60-second stall limit and a
  // 30-second query timeout.
  EXPECT_TRUE(std::regex_match(web_client::RequestSigningKey(), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(web_client::StallSeconds(), 60);
  EXPECT_EQ(web_client::QueryTimeout(), std::chrono::seconds(30));
  root_.SetSettings({{"request_signing_key", "ffeeddccbbaa99887766554433221100"},
                     {"web_stall_seconds", 5},
                     {"web_query_timeout_ms", 1500}});
  EXPECT_EQ(web_client::RequestSigningKey(), "ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(web_client::StallSeconds(), 5);
  // The timeout setting is read in milliseconds: 1500 gives 1.5 s.
  EXPECT_EQ(web_client::QueryTimeout(), std::chrono::milliseconds(1500));
  // No limit at all is not a choice: a silent transfer must end, and so must a query.
  for (long long value : {0LL, -1LL, 1LL << 40}) {
    // For 0, -1 and 2^40 (1099511627776 ms for the timeout), the query timeout falls back to 30 s
    // each time, so a value that large is refused too.
    root_.SetSettings({{"web_stall_seconds", value}, {"web_query_timeout_ms", value}});
    // Only non-positive stall values are checked against the default; the stall result for 2^40 is
    // not asserted.
    if (value <= 0) {
      EXPECT_EQ(web_client::StallSeconds(), 60) << value;
    }
    EXPECT_EQ(web_client::QueryTimeout(), std::chrono::seconds(30)) << value;
  }
}

}  // namespace

}  // namespace common
