/*
 * Builds the installer's analytics events and sends most of them through Send, which first adds
 * the shared parameters from AddCommonReportParams. Exposure helpers turn a card into a list of
 * elements and send one "nv_imp" or "nv_imp_end" event per element, in list order. The
 * "new_install" flag comes from a store check that callers plug in beforehand. It is evaluated
 * once per process, at the first event that carries the common parameters. ReportDiskConfirm alone
 * merges the common parameters without overwriting the caller's keys.
 */
#include "src/report/feedback.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "src/config/global_config.h"
#include "src/report/reporter.h"

namespace feedback {
namespace {

// These two card ids are compared against, not only sent, so they live in constants.
constexpr char kInstallingCard[] = "installing_card";
constexpr char kInstallStartCard[] = "install_start_card";

// Guards g_store_installed between SetStoreInstalledCheck and the one read in NewInstall.
std::mutex g_store_check_mutex;
// The check stays empty until a caller plugs one in, and empty counts as "store absent".
std::function<bool()> g_store_installed;

// Asked once: whether the store was installed when the installer first looked.
bool NewInstall() {
  static std::once_flag once;
  static bool new_install = true;
  // The function is copied under the lock and called outside it, so a slow check never holds the
  // mutex. Once this has run, later checks plugged in are ignored.
  std::call_once(once, [] {
    std::function<bool()> check;
    {
      std::lock_guard<std::mutex> lock(g_store_check_mutex);
      check = g_store_installed;
    }
    // The result is true (a new install) when no check is set or the check reports the store as
    // missing.
    new_install = !check || !check();
  });
  return new_install;
}

const char* Flag(bool value) { return value ? "1" : "0"; }
// Any nonzero value reads as "enable", so 2 gives "enable" too.
const char* Setup(uint32_t value) { return value != 0 ? "enable" : "disable"; }

std::string ExitCodeText() { return std::to_string(config::GlobalConfig().exit_code.load()); }

// Milliseconds since the install task started (since the clock's zero before it started).
std::string InstallDurationText() {
  // The start time is read as nanoseconds on the same clock. Integer division truncates to
  // milliseconds: now 5,250,000,000 minus start 2,000,000,000 gives "3250".
  const int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(base::CurrentClock().Now().time_since_epoch()).count();
  return std::to_string((now_ns - static_cast<int64_t>(config::GlobalConfig().install_start_time.load())) / 1000000);
}

// AddCommonReportParams writes with operator[], so a caller's key with a common name is
// overwritten here.
void Send(const char* event, Params& params) {
  AddCommonReportParams(params);
  velmora_report::Reporter::GetInstance().Report(event, params);
}

void SetIds(const std::string& card_id, const std::string& element_id, Params& params) {
  params["page_id"] = PageId();
  params["card_id"] = card_id;
  params["element_id"] = element_id;
}

// One exposure per element, each from a fresh map with the element's extra keys.
using Element = std::pair<std::string, Params>;
// Each element starts from a copy of its own extra map, so keys added for one element never leak
// into the next.
void ExposeElements(bool begin, const std::string& card_id, const std::vector<Element>& elements) {
  for (const auto& [element_id, extra] : elements) {
    Params params = extra;
    ReportExposure(begin, card_id, element_id, params);
  }
}

Params Legacy(bool legacy) { return {{"legacy", Flag(legacy)}}; }
Params LegacySetup(bool legacy, uint32_t setup) { return {{"setup", Setup(setup)}, {"legacy", Flag(legacy)}}; }

// This gives 1 when the agreement was accepted, and LegacySetup turns that into "enable".
uint32_t AuthorizeFlag() { return config::GlobalConfig().agreement_accepted.load() ? 1 : 0; }
// An option the configuration leaves unset counts as on, as the built-in defaults set each.
uint32_t Option(const std::optional<uint32_t>& value) { return value.value_or(1); }

}  // namespace

// This only matters if called before the first event that carries common parameters, because
// NewInstall reads the check once.
void SetStoreInstalledCheck(std::function<bool()> store_installed) {
  std::lock_guard<std::mutex> lock(g_store_check_mutex);
  g_store_installed = std::move(store_installed);
}

std::string PageId() { return config::GlobalConfig().install_ui == 1 ? "popup_sdk_install" : "popup_install"; }

// Channel and build ids default to 0 when unset. Each ctrl_flags test masks one bit and converts
// the result to bool, so a set bit sends "1" whatever its position.
void AddCommonReportParams(Params& params) {
  config::GConfig& config = config::GlobalConfig();
  const config::InstallConfig& install = config.install_config;
  params["appid"] = config.GetAppId();
  params["apptype"] = std::to_string(static_cast<uint32_t>(config.GetAppType()));
  params["channel_id"] = std::to_string(install.channel_id.value_or(0));
  params["build_id"] = std::to_string(install.build_id.value_or(0));
  params["installer_version"] = config::GetInstallerVersion();
  params["from_source"] = config.from_source;
  params["new_install"] = Flag(NewInstall());
  params["exp_id"] = config.GetExpId();
  params["sdk_product"] = config.sdk_product;
  params["engine_type"] = std::to_string(static_cast<uint32_t>(config.engine_type));
  params["brand_code"] = "0";
  params["disk_strategy"] = std::to_string(config.disk_strategy);
  params["is_relate_engine"] = Flag(config.ctrl_flags & config::kCtrlEngineIsTarget);
  params["is_request_envtest"] = Flag(config.ctrl_flags & config::kCtrlRequestEnvTest);
  params["is_show_progress"] = Flag(config.ctrl_flags & config::kCtrlShowAppProgress);
  params["from"] = std::to_string(config.from);
  params["is_update"] = std::to_string(config.use_outer_resource ? 1 : 0);
}

// The result code and elapsed time are added only when an element of the installing card ends,
// never when it begins.
void ReportExposure(bool begin, const std::string& card_id, const std::string& element_id, Params& params) {
  SetIds(card_id, element_id, params);
  if (!begin && card_id == kInstallingCard) {
    params["error_code"] = ExitCodeText();
    params["duration_time"] = InstallDurationText();
  }
  Send(begin ? "nv_imp" : "nv_imp_end", params);
}

// The legacy flag is written before the ids, so a "legacy" key the caller already set is replaced.
void ReportExposureLegacy(bool begin, const std::string& card_id, const std::string& element_id, bool legacy,
                          Params& params) {
  params["legacy"] = Flag(legacy);
  ReportExposure(begin, card_id, element_id, params);
}

void ReportClick(const std::string& card_id, const std::string& element_id, Params& params) {
  SetIds(card_id, element_id, params);
  Send("nv_clck", params);
}

void ReportClickLegacy(const std::string& card_id, const std::string& element_id, bool legacy, Params& params) {
  SetIds(card_id, element_id, params);
  params["legacy"] = Flag(legacy);
  Send("nv_clck", params);
}

// error_code is always sent. duration_time is sent only when the user confirms quitting from the
// quit dialog.
void ReportDialogClick(const std::string& card_id, const std::string& source_card_id, const std::string& element_id,
                       Params& params) {
  params["source_card_id"] = source_card_id;
  params["error_code"] = ExitCodeText();
  if (card_id == "quit_install_card" && element_id == "confirm_btn") params["duration_time"] = InstallDurationText();
  ReportClick(card_id, element_id, params);
}

// The close button is sent before the minimize button, and both carry the same legacy flag.
void ReportTitleButtonsExposure(bool begin, const std::string& card_id, bool legacy) {
  ExposeElements(begin, card_id, {{"close_btn", Legacy(legacy)}, {"mini_btn", Legacy(legacy)}});
}

// The title buttons go first, then the card's own elements.
void ReportInstallStartCardExposure(bool begin, bool legacy) {
  ReportTitleButtonsExposure(begin, kInstallStartCard, legacy);
  ExposeElements(begin, kInstallStartCard,
                 {{"install_btn", Legacy(legacy)},
                  {"authorize_option", LegacySetup(legacy, AuthorizeFlag())},
                  {"terms_label", Legacy(legacy)},
                  {"expand_btn", Legacy(legacy)}});
}

// An option left unset counts as on (Option), so a configuration with none of them set reports all
// three as "enable". browse_btn carries no extra keys.
void ReportCustomInstallCardExposure(bool begin) {
  const config::InstallConfig& install = config::GlobalConfig().install_config;
  ExposeElements(begin, "custom_install_card",
                 {{"browse_btn", {}},
                  {"start_menu_option", {{"setup", Setup(Option(install.create_start_menu_link))}}},
                  {"desktop_link_option", {{"setup", Setup(Option(install.create_desktop_link))}}},
                  {"auto_start_option", {{"setup", Setup(Option(install.auto_start_market))}}}});
}

// The title buttons here always report legacy "0". Each end event also picks up error_code and
// duration_time in ReportExposure.
void ReportInstallingCardExposure(bool begin) {
  ReportTitleButtonsExposure(begin, kInstallingCard, false);
  ExposeElements(begin, kInstallingCard, {{"feedback_icon", {}}, {"feedback_label", {}}});
}

void ReportInstallCompleteCardExposure(bool begin, bool legacy) {
  ReportTitleButtonsExposure(begin, "install_complete_card", legacy);
  ExposeElements(begin, "install_complete_card", {{"complete_btn", Legacy(legacy)}});
}

// The SDK window's start card has no separate title-button pass: close_btn sits last in its own
// list, and there is no mini_btn.
void ReportSdkInstallStartCardExposure(bool legacy) {
  ExposeElements(false, kInstallStartCard,
                 {{"install_btn", Legacy(legacy)},
                  {"cancel_btn", Legacy(legacy)},
                  {"authorize_option", LegacySetup(legacy, AuthorizeFlag())},
                  {"terms_label", Legacy(legacy)},
                  {"close_btn", Legacy(legacy)}});
}

void ReportSdkInstallingCardExposure() {
  // Both end events carry error_code and duration_time because the card id is kInstallingCard.
  ExposeElements(false, kInstallingCard, {{"none_element", {}}, {"close_btn", {}}});
}

// The branches follow PageId. The standard window knows four cards and the SDK window two. Any
// other card id sends nothing.
void ReportCardExposureEnd(const CardRecord& card) {
  if (PageId() == "popup_install") {
    if (card.card_id == kInstallStartCard) {
      ReportInstallStartCardExposure(false, card.legacy);
    } else if (card.card_id == "custom_install_card") {
      ReportCustomInstallCardExposure(false);
    } else if (card.card_id == kInstallingCard) {
      ReportInstallingCardExposure(false);
    } else if (card.card_id == "install_complete_card") {
      ReportInstallCompleteCardExposure(false, card.legacy);
    }
    return;
  }
  if (card.card_id == kInstallStartCard) {
    ReportSdkInstallStartCardExposure(card.legacy);
  } else if (card.card_id == kInstallingCard) {
    ReportSdkInstallingCardExposure();
  }
}

// install_feedback_tip_card gets three elements, and any other card id gets the five-element
// message-box list. The exit code is read again for each element.
void ReportFeedbackTipExposure(bool begin, const std::string& card_id, const std::string& source_card_id) {
  const std::vector<std::string> elements =
      card_id == "install_feedback_tip_card"
          ? std::vector<std::string>{"close_btn", "joinkx_btn", "forum_btn"}
          : std::vector<std::string>{"close_btn", "confirm_btn", "cancel_btn", "feedback_label", "feedback_icon"};
  for (const std::string& element : elements) {
    Params params{{"source_card_id", source_card_id}, {"error_code", ExitCodeText()}};
    ReportExposure(begin, card_id, element, params);
  }
}

// Every field is stringified here, so the numbers go out as decimal text, for example a duration
// of 1500 ms as "1500".
void ReportInstallerStage(int32_t state, bool begin, int32_t type, int32_t duration, int32_t error_code) {
  Params params{{"state", std::to_string(state)},
                {"begin", Flag(begin)},
                {"type", std::to_string(type)},
                {"duration", std::to_string(duration)},
                {"error_code", std::to_string(error_code)}};
  Send("installer_stage", params);
}

void ReportError(const ErrorReport& report) {
  Params params{{"error_code", std::to_string(report.error_code)},
                {"detail_code_0", std::to_string(report.detail_code_0)},
                {"detail_code_1", std::to_string(report.detail_code_1)},
                {"detail_code_2", std::to_string(report.detail_code_2)},
                {"detail_code_3", std::to_string(report.detail_code_3)},
                {"error_message", report.error_message},
                {"error_message_1", report.error_message_1},
                {"error_message_2", report.error_message_2}};
  Send("nv_error", params);
}

void ReportLaunchStore(bool result, const std::string& protocol) {
  Params params{{"result", Flag(result)}, {"protocol", protocol}};
  Send("installer_launch_store", params);
}

// The caller's keys stand over the common ones: its disk_strategy is the ladder's choice, which the
// configuration's own value (-1 unless set) would otherwise hide.
void ReportDiskConfirm(Params& params) {
  // The common parameters go into a separate map and are merged with insert, which skips keys
  // already present, so the caller's disk_strategy stays.
  Params common;
  AddCommonReportParams(common);
  params.insert(common.begin(), common.end());
  // This reports directly instead of through Send, whose AddCommonReportParams would overwrite the
  // caller's keys.
  velmora_report::Reporter::GetInstance().Report("installer_disk_confirm", params);
}

void ReportInstallToDisk(const std::string& drive_letter, bool is_ssd, bool is_current_disk_content_sufficient,
                         bool is_recommended_drive_letter, const std::string& pkgname,
                         const std::string& drive_current_storage) {
  Params params{{"drive_letter", drive_letter},
                {"is_ssd", Flag(is_ssd)},
                {"is_current_disk_content_sufficient", Flag(is_current_disk_content_sufficient)},
                {"is_recommended_drive_letter", Flag(is_recommended_drive_letter)},
                {"pkgname", pkgname},
                {"drive_current_storage", drive_current_storage}};
  Send("install_to_disk_event", params);
}

namespace {

// This backs both the download and install completion events, which differ only in their event
// name.
void ReportStageComplete(const char* event, int32_t error_code, int64_t duration_ms) {
  Params params{{"error_code", std::to_string(error_code)}, {"duration_time", std::to_string(duration_ms)}};
  Send(event, params);
}

}  // namespace

void ReportDownloadComplete(int32_t error_code, int64_t duration_ms) {
  ReportStageComplete("installer_download_complete", error_code, duration_ms);
}

void ReportInstallComplete(int32_t error_code, int64_t duration_ms) {
  ReportStageComplete("installer_install_complete", error_code, duration_ms);
}

// fmt joins the two parts with an underscore.
std::string InstallingMutexName() { return fmt::format("{}_{}", "VelmoraInstaller.exe", "is_installing"); }

}  // namespace feedback
