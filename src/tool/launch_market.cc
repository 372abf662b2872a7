#include "src/tool/launch_market.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/command_line_builder.h"
#include "base/log.h"
#include "base/process.h"
#include "base/product_env.h"
#include "base/program_runner.h"
#include "base/strings.h"
#include "common/data/json_text.h"
#include "ipc/ipc_ids.h"
#include "ipc/ipc_send.h"
#include "platform/core/json_parse.h"
#include "platform/core/win_path.h"
#include "src/config/global_config.h"

namespace tool {

namespace {

using json = nlohmann::json;

constexpr char16_t kStoreExe[] = u"Tessaro.exe";
// pullup_type 1 keeps the store visible; any other value makes the launch silent, 2 also makes the
// adapt URL silent, and 3 turns the window-active URL's tray off.
constexpr int32_t kPullupShowWindow = 1;
constexpr int32_t kPullupSilent = 2;
constexpr int32_t kPullupNoTray = 3;
constexpr int32_t kAppPullupDefault = 2;

std::mutex g_check_mutex;
// Stays empty until SetStoreInstalledCheck runs; while it is empty, store_installed is false and
// every URL says is_new_install=true.
std::function<bool()> g_store_installed;  // under g_check_mutex

const char* Bool(bool value) { return value ? "true" : "false"; }

// The install source as an object; null when it is empty, and null with a log line when it is not
// JSON.
json ParseInstallSource(const std::string& install_source) {
  // An empty text gives null without a log line; only text that fails to parse is logged.
  if (install_source.empty()) return nullptr;
  platform::ParsedJson<json> parsed = platform::ParseJsonText(install_source);
  if (!parsed.ok()) {
    TLOG("json parse fail, message: {}", parsed.message);
    return nullptr;
  }
  return std::move(parsed.value);
}

// Sets extra["source"] = "installer" (a null extra becomes an object); false, logged, when the
// extra info is something else.
bool AddSource(json& extra) {
  // nlohmann's operator[] turns a null into an object but throws on any other non-object, so an
  // extra_info that is, say, a string or an array is left unchanged and the call returns false.
  try {
    extra["source"] = "installer";
    return true;
  } catch (const json::exception& e) {
    TLOG("json insert fail, message: {}", e.what());
    return false;
  }
}

std::string ConfiguredAppId(const StoreUrlInputs& in) {
  if (in.app_id.empty()) TLOG("no app id: no store URL for an app");
  return in.app_id;
}

}  // namespace

void SetStoreInstalledCheck(std::function<bool()> check) {
  std::lock_guard lock(g_check_mutex);
  g_store_installed = std::move(check);
}

StoreUrlInputs StoreUrlInputsFromConfig() {
  const config::GConfig& config = config::GlobalConfig();
  const config::InstallConfig ic = config.CopyInstallConfig();
  StoreUrlInputs in;
  // Any value the install configuration lacks falls back to these defaults: channel 2000, app type
  // 0, client type -1 and pullup 1 (show window).
  in.channel_id = ic.channel_id.value_or(2000);
  in.app_id = ic.app_id.value_or("");
  in.app_type = ic.app_type.value_or(0);
  in.client_type = ic.client_type.value_or(-1);
  in.pullup_type = ic.pullup_type.value_or(kPullupShowWindow);
  in.app_pullup_type = ic.app_pullup_type;
  in.window_config = config.window_config;
  in.install_source = config.install_source;
  in.flags = GetCtrlCodeFlags();
  // The function is copied under the lock and called after the lock is released, so a slow check
  // never blocks SetStoreInstalledCheck.
  std::function<bool()> check;
  {
    std::lock_guard lock(g_check_mutex);
    check = g_store_installed;
  }
  in.store_installed = check && check();
  return in;
}

json GetExtraInfo(const std::string& install_source) {
  json source = ParseInstallSource(install_source);
  // contains() is checked first because operator[] on a non-const object would otherwise insert a
  // null "extra_info".
  if (source.is_object() && source.contains("extra_info")) return source["extra_info"];
  return nullptr;
}

std::string GetReportInfo(const std::string& install_source, const CtrlCodeFlags& flags) {
  json report = flags;
  json source = ParseInstallSource(install_source);
  if (source.is_object() && source.contains("report_info")) {
    try {
      // With merge_objects set, keys from report_info override the flags' keys; for example flags
      // {"a":1} merged with {"a":2,"b":3} gives {"a":2,"b":3}. A report_info that is not an object
      // throws, and the flags then go out on their own.
      report.update(source["report_info"], /*merge_objects=*/true);
    } catch (const json::exception& e) {
      TLOG("json parse fail, message: {}", e.what());
    }
  }
  return data::ToCompactText(report);
}

std::string GetApkChannel(const std::string& install_source) {
  json extra = GetExtraInfo(install_source);
  if (!extra.is_object() || !extra.contains("apk_channel")) return {};
  // A value that is not a string, such as a number, is logged and treated as absent.
  if (!extra["apk_channel"].is_string()) {
    TLOG("json parse fail, message: apk_channel is {}", extra["apk_channel"].type_name());
    return {};
  }
  return extra["apk_channel"].get<std::string>();
}

std::string InstallAppUrl(const StoreUrlInputs& in, bool show_env_check) {
  json extra = GetExtraInfo(in.install_source);
  // show_env_check is set only when AddSource succeeded, because a non-object extra would throw
  // here again.
  if (AddSource(extra)) extra["show_env_check"] = show_env_check;
  return fmt::format(
      "Tessaro://app/installAndNoticeDownloader?zqv_downloader_channel_id={}&pkgname={}&game_type={}&apk_channel={}"
      "&silent=1&client_type={}&extra_info={}&report_info={}&is_new_install={}",
      in.channel_id, base::UrlEncode(in.app_id), in.app_type, base::UrlEncode(GetApkChannel(in.install_source)),
      in.client_type, base::UrlEncode(data::ToCompactText(extra)), base::UrlEncode(data::ToCompactText(json(in.flags))),
      Bool(!in.store_installed));
}

std::string AdaptAppUrl(const StoreUrlInputs& in) {
  // Either flag forces silent=1, whatever the pullup type is.
  const bool silent =
      in.pullup_type == kPullupSilent || in.flags.is_relate_engine || in.flags.is_show_progress;
  json extra = GetExtraInfo(in.install_source);
  // The result is ignored: a non-object extra_info is sent as it stands.
  AddSource(extra);
  return fmt::format(
      "Tessaro://app/callAppAutoAdaptiveEnv?zqv_downloader_channel_id={}&pkgname={}&game_type={}&extra_info={}"
      "&report_info={}&silent={}&app_pullup_type={}&client_type={}&window_config={}&is_new_install={}",
      in.channel_id, base::UrlEncode(in.app_id), in.app_type, base::UrlEncode(data::ToCompactText(extra)),
      base::UrlEncode(GetReportInfo(in.install_source, in.flags)), silent ? 1 : 0,
      in.app_pullup_type.value_or(kAppPullupDefault), in.client_type, base::UrlEncode(in.window_config),
      Bool(!in.store_installed));
}

std::string WindowActiveUrl(const StoreUrlInputs& in) {
  return fmt::format(
      "Tessaro://client/windowActive?zqv_downloader_channel_id={}&report_info={}&silent={}&client_type={}&tray={}",
      in.channel_id, base::UrlEncode(GetReportInfo(in.install_source, in.flags)),
      in.pullup_type != kPullupShowWindow ? 1 : 0, in.client_type, in.pullup_type != kPullupNoTray ? 1 : 0);
}

std::string DeviceCheckUrl(const StoreUrlInputs& in) {
  return fmt::format("Tessaro://client/openDeviceCheck?isSdk={}&source={}&pkgname={}&silent={}&report_info={}", 0,
                     "installer", base::UrlEncode(in.app_id), 1, base::UrlEncode(data::ToCompactText(json(in.flags))));
}

platform::WString StoreCommandLine(const std::string& protocol, bool silent) {
  std::map<std::string, std::string> options{{"from", "1002"}, {"pseudo-protocol", protocol}};
  if (silent) options["silent"] = "";
  return base::BuildCommandLine(options);
}

bool LaunchMarketInstallApp(bool show_env_check) {
  const StoreUrlInputs in = StoreUrlInputsFromConfig();
  // Without an app id nothing is built or launched.
  if (ConfiguredAppId(in).empty()) return false;
  const std::string url = InstallAppUrl(in, show_env_check);
  TLOG("send install app protocol {}", url);
  return LaunchMarketEx(url, in.pullup_type != kPullupShowWindow);
}

bool LaunchMarketInstallAppOrLaunchApp(bool show_env_check) {
  config::GConfig& config = config::GlobalConfig();
  // A run started by the SDK skips the app-id check, marks market_launched before launching, and
  // reads pullup_type straight from the live config rather than from a snapshot.
  if (config.install_from_sdk != 1) return LaunchMarketInstallApp(show_env_check);
  const std::string protocol = config.GetClientPseudoProtocol();
  config.market_launched.store(true);
  return LaunchMarketEx(protocol, config.install_config.pullup_type.value_or(kPullupShowWindow) != kPullupShowWindow);
}

bool LaunchMarketWithApp(std::string& url) {
  const StoreUrlInputs in = StoreUrlInputsFromConfig();
  if (ConfiguredAppId(in).empty()) return false;
  url = AdaptAppUrl(in);
  return LaunchMarketEx(url, in.pullup_type != kPullupShowWindow);
}

bool LaunchMarket(std::string& url) {
  const StoreUrlInputs in = StoreUrlInputsFromConfig();
  url = WindowActiveUrl(in);
  TLOG("LaunchMarket:{}", url);
  return LaunchMarketEx(url, in.pullup_type != kPullupShowWindow);
}

bool LaunchMarketEx(const std::string& protocol, bool silent) {
  TLOG("LaunchMarketEx:{}", protocol);
  // A failed IPC send falls through to starting the store, so the program may be started even
  // though a store process is already running.
  if (base::FindProcessIdByName(kStoreExe) != 0) {
    auto packet = std::make_shared<ipc::IpcPacket>(ipc::VezkAppstore, ipc::kMsgPseudoProtocol,
                                                   json{{"content", protocol}}, true);
    // The store's own namespace: an elevated store's when one listens, else the session's.
    if (ipc::Send(packet)) return true;
    TLOG("ipc pseudo protocol fail, protocol_string: {}", protocol);
  }
  const platform::WString folder =
      base::MultiInst::Instance().GetComponentVersionDir(base::kComponentApplication, false);
  const platform::WString program = platform::winpath::Join(folder, kStoreExe);
  const uint32_t error = base::ShellOpenNotElevated(program, StoreCommandLine(protocol, silent), folder);
  // Any non-zero code from the shell open counts as failure, and the code is logged together with
  // the protocol.
  if (error != 0) {
    TLOG("execute store fail, error_code: {}, protocol_string: {}", error, protocol);
    return false;
  }
  return true;
}

}  // namespace tool
