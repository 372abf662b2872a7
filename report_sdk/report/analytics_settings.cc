/*
 * Reads the analytics client's settings, with a built-in default for each one that is missing.
 * SignetConfigFromSettings fills in the report endpoint and the application keys. ReadKeySettings
 * returns the key material in the order public key, preset session key, wrapped key.
 */
#include "report_sdk/report/analytics_settings.h"

#include "platform/core/machine_root.h"

namespace report_sdk {

namespace analytics_settings {
namespace {

// A development key pair of our own: the stand-in server holds its private half.
constexpr char kDefaultPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDNj0nI2WCMVQWf1W0SS73h2vffZH/bbvYI1LW+qcjsVX3V29jBqQu8JPND0MWtZ8UpZK3mQPfH"
    "/l8Cg/nCd1R7BsduRnJL0lT+f6+jBHcZ5mm9f7hoXcLmnshNxNpBWd9EeC10SmA89DxQq8e5wx+N/HlZRubujWmDqiA4k7CNjQIDAQAB\n"
    "-----END PUBLIC KEY-----";
// The preset session key and its wrap under the key above.
constexpr char kDefaultPresetSessionKey[] = "29263DCE0F0E00CC";
constexpr char kDefaultPresetWrappedKey[] =
    "NhqV7n/FzWozPZ4G8SbaQwug/C6opnjBv3BeRiJzE3AP7Uy/nkvWi+HoQdgZ2NbkWpEZ66ZG8P7/s82znwk147/JcHJgQjvbn145FjLobBLtBkkek"
    "tMthF/wOXs9UDycq2VwkouxH9loeJrtHWIBxhnOrX1p8fJ+tS19pRAvbF8=";
// These application keys apply when the settings name none.
constexpr char kDefaultAppKey[] = "TSRINSTAPPKEY001";
constexpr char kDefaultDebugAppKey[] = "TSRDEBUGAPPKEY01";

}  // namespace
}  // namespace analytics_settings

SignetConfig SignetConfigFromSettings() {
  namespace s = analytics_settings;
  SignetConfig config;
  config.report_host = platform::SettingString(s::kHost, s::kDefaultHost);
  const long long port = platform::SettingInt(s::kPort, s::kDefaultPort);
  // An out-of-range port, such as 0 or 70000, falls back to 8081 instead of being truncated to 16
  // bits.
  config.report_port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : s::kDefaultPort;
  config.app_key = platform::SettingString(s::kAppKey, s::kDefaultAppKey);
  config.debug_app_key = platform::SettingString(s::kDebugAppKey, s::kDefaultDebugAppKey);
  return config;
}

Signet::KeySettings ReadKeySettings() {
  namespace s = analytics_settings;
  // Each of the three entries falls back to its own default independently of the others.
  return {platform::SettingString(s::kPublicKey, s::kDefaultPublicKey),
          platform::SettingString(s::kPresetSessionKey, s::kDefaultPresetSessionKey),
          platform::SettingString(s::kPresetWrappedKey, s::kDefaultPresetWrappedKey)};
}

}  // namespace report_sdk
