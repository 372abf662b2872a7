// Handing the user over to the app store: a "Tessaro://" URL that says what the store is to do,
// sent as message 10003 to a running store, else given to a newly started store on its command
// line. Values from outside (app id, apk_channel, window config) are percent-encoded like the
// rest, so that none can add parameters to a URL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/wide_text.h"
#include "src/tool/check_environment.h"

namespace tool {

// What the store URLs are built from, as the configuration holds it at the moment of the call.
struct StoreUrlInputs {
  uint64_t channel_id = 2000;
  std::string app_id;
  int32_t app_type = 0;
  int32_t client_type = -1;
  int32_t pullup_type = 1;
  std::optional<int32_t> app_pullup_type;
  std::string window_config;
  std::string install_source;  // the install configuration's JSON text; may be empty
  CtrlCodeFlags flags;
  bool store_installed = false;
};

// Start-up plugs in whether the store was installed when the installer started (is_new_install is
// its opposite); unplugged, the store counts as not installed.
void SetStoreInstalledCheck(std::function<bool()> check);
// GConfig, the kept control-code flags and the store-installed answer.
StoreUrlInputs StoreUrlInputsFromConfig();

// The install source's "extra_info", or null.
nlohmann::json GetExtraInfo(const std::string& install_source);
// The control-code flags with the install source's "report_info" merged over them, compact.
std::string GetReportInfo(const std::string& install_source, const CtrlCodeFlags& flags);
// The extra info's "apk_channel", or empty.
std::string GetApkChannel(const std::string& install_source);

// "Tessaro://app/installAndNoticeDownloader?..."
std::string InstallAppUrl(const StoreUrlInputs& in, bool show_env_check);
// "Tessaro://app/callAppAutoAdaptiveEnv?..."
std::string AdaptAppUrl(const StoreUrlInputs& in);
// "Tessaro://client/windowActive?..."
std::string WindowActiveUrl(const StoreUrlInputs& in);
// "Tessaro://client/openDeviceCheck?...": the store checks the device for the app, silently, and
// sends its verdict back (message 50005).
std::string DeviceCheckUrl(const StoreUrlInputs& in);

// The store's arguments when it is started: --from "1002" --pseudo-protocol "<url>" [--silent ""].
platform::WString StoreCommandLine(const std::string& protocol, bool silent);

// The install-app URL for the configured app. False without an app id, or when the store did not
// take the URL.
bool LaunchMarketInstallApp(bool show_env_check);
// In a run started by the store's SDK the configured pseudo-protocol, else the install-app URL.
bool LaunchMarketInstallAppOrLaunchApp(bool show_env_check);
// The adapt-app URL for the configured app, kept in `url`. False without an app id.
bool LaunchMarketWithApp(std::string& url);
// The window-active URL, kept in `url`.
bool LaunchMarket(std::string& url);
// Delivers `protocol` to the store: by IPC to a running "Tessaro.exe", else by starting the
// store of the Application version folder, not elevated and without waiting. True when delivered
// or started.
bool LaunchMarketEx(const std::string& protocol, bool silent);

}  // namespace tool
