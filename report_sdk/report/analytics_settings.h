// The analytics client's settings in settings.json: where reports go, the application keys and the
// key material. Secrets among them (the keys and the preset session key) are never logged.
#pragma once

#include "report_sdk/report/key_material.h"
#include "report_sdk/report/signet_config.h"

namespace report_sdk {

namespace analytics_settings {

inline constexpr char kHost[] = "analytics_host";
inline constexpr char kPort[] = "analytics_port";
inline constexpr char kAppKey[] = "analytics_app_key";
inline constexpr char kDebugAppKey[] = "analytics_debug_app_key";
inline constexpr char kPublicKey[] = "analytics_public_key";
inline constexpr char kPresetSessionKey[] = "analytics_preset_session_key";
inline constexpr char kPresetWrappedKey[] = "analytics_preset_wrapped_key";

inline constexpr char kDefaultHost[] = "127.0.0.1";
inline constexpr uint16_t kDefaultPort = 8081;

}  // namespace analytics_settings

// A configuration holding the settings' host, port, application key and debug key; the caller sets
// the rest.
SignetConfig SignetConfigFromSettings();

// The server's public key and the preset pair.
Signet::KeySettings ReadKeySettings();

}  // namespace report_sdk
