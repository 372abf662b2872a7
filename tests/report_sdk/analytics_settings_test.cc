/*
 * Checks how SignetConfigFromSettings and ReadKeySettings fill the analytics client's settings. A
 * fresh machine root gives the built-in defaults, each value given through the root's settings
 * replaces its default, and a port outside the TCP range is ignored.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_sdk/report/analytics_settings.h"
#include "tests/support/temp_machine_root.h"

namespace report_sdk {

// With no settings: a loopback host on 8081 and two distinct 16-character keys. uploader_mode
// stays 0.
TEST(AnalyticsSettings, DefaultsPointAtTheLocalStandIn) {
  testing_support::TempMachineRoot root;
  const SignetConfig config = SignetConfigFromSettings();
  EXPECT_EQ(config.report_host, "127.0.0.1");
  EXPECT_EQ(config.report_port, 8081);
  EXPECT_EQ(config.app_key.size(), 16u);
  EXPECT_EQ(config.debug_app_key.size(), 16u);
  EXPECT_NE(config.app_key, config.debug_app_key);
  EXPECT_EQ(config.uploader_mode, 0) << "the rest is the caller's";
}

TEST(AnalyticsSettings, SettingsReplaceTheDefaults) {
  testing_support::TempMachineRoot root;
  root.SetSettings({{"analytics_host", "reports.example"},
                    {"analytics_port", 9100},
                    {"analytics_app_key", "APPKEYFROMFILE01"},
                    {"analytics_debug_app_key", "DEBUGKEYFROMFILE"},
                    {"analytics_public_key", "pem"},
                    {"analytics_preset_session_key", "0000000000000000"},
                    {"analytics_preset_wrapped_key", "wrapped"}});
  const SignetConfig config = SignetConfigFromSettings();
  EXPECT_EQ(config.report_host, "reports.example");
  EXPECT_EQ(config.report_port, 9100);
  EXPECT_EQ(config.app_key, "APPKEYFROMFILE01");
  EXPECT_EQ(config.debug_app_key, "DEBUGKEYFROMFILE");
  // The key material comes from the same settings as the host, port and app keys.
  const Signet::KeySettings keys = ReadKeySettings();
  EXPECT_EQ(keys.public_key_pem, "pem");
  EXPECT_EQ(keys.preset_session_key, "0000000000000000");
  EXPECT_EQ(keys.preset_wrapped_key, "wrapped");
}

TEST(AnalyticsSettings, PortOutsideTheTcpRangeKeepsTheDefault) {
  // Zero, a negative value, one past the top, and a value far beyond 32 bits each keep 8081.
  // 65535, the highest TCP port, is taken as given.
  for (long long port : {0LL, -1LL, 65536LL, 1LL << 40}) {
    testing_support::TempMachineRoot root;
    root.SetSettings({{"analytics_port", port}});
    EXPECT_EQ(SignetConfigFromSettings().report_port, 8081) << port;
  }
  testing_support::TempMachineRoot root;
  root.SetSettings({{"analytics_port", 65535}});
  EXPECT_EQ(SignetConfigFromSettings().report_port, 65535);
}

}  // namespace report_sdk
