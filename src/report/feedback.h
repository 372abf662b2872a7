// The installer's own events: its stages, its errors, its disk choice, the store launch, the
// exposures of the window's cards and their elements, and clicks on them. Each carries the
// installer's common report parameters; the values come from GlobalConfig() at the moment of the call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace feedback {

using Params = std::map<std::string, std::string>;

// Adds the installer's common report parameters to `params` (replacing keys of the same name).
void AddCommonReportParams(Params& params);

// Where "new_install" comes from: whether the app store is installed, asked once, at the first
// event that carries the common parameters. Until one is plugged in, the store counts as absent.
void SetStoreInstalledCheck(std::function<bool()> store_installed);

// "popup_sdk_install" for the SDK's window variant (install_ui 1), else "popup_install".
std::string PageId();

// "nv_imp" (begin) or "nv_imp_end" with page_id, card_id and element_id added to `params`; the end
// of an "installing_card" element also carries error_code and duration_time.
void ReportExposure(bool begin, const std::string& card_id, const std::string& element_id, Params& params);
void ReportExposureLegacy(bool begin, const std::string& card_id, const std::string& element_id, bool legacy,
                          Params& params);
// "nv_clck" with page_id, card_id and element_id (and legacy).
void ReportClick(const std::string& card_id, const std::string& element_id, Params& params);
void ReportClickLegacy(const std::string& card_id, const std::string& element_id, bool legacy, Params& params);
// A click in a message box or the feedback tip box opened from `source_card_id`: with
// source_card_id and error_code, and duration_time for the quit confirmation.
void ReportDialogClick(const std::string& card_id, const std::string& source_card_id, const std::string& element_id,
                       Params& params);

// The window's current card, as the card switches keep it.
struct CardRecord {
  std::string card_id;
  bool legacy = false;
};
// Ends the exposure of the window's current card (when the window closes).
void ReportCardExposureEnd(const CardRecord& card);

// The exposures of a card's elements, one event per element, in the card's order.
void ReportTitleButtonsExposure(bool begin, const std::string& card_id, bool legacy);
void ReportInstallStartCardExposure(bool begin, bool legacy);
void ReportCustomInstallCardExposure(bool begin);
void ReportInstallingCardExposure(bool begin);
void ReportInstallCompleteCardExposure(bool begin, bool legacy);
void ReportSdkInstallStartCardExposure(bool legacy);  // end only
void ReportSdkInstallingCardExposure();               // end only
// A message box's or the feedback tip box's elements, each with source_card_id and error_code.
void ReportFeedbackTipExposure(bool begin, const std::string& card_id, const std::string& source_card_id);

// "installer_stage" with "state", "begin", "type", "duration" (ms) and "error_code".
void ReportInstallerStage(int32_t state, bool begin, int32_t type, int32_t duration, int32_t error_code);

struct ErrorReport {
  int32_t error_code = 0;
  int32_t detail_code_0 = 0;
  int32_t detail_code_1 = 0;
  int32_t detail_code_2 = 0;
  int32_t detail_code_3 = 0;
  std::string error_message;
  std::string error_message_1;
  std::string error_message_2;
};

// "nv_error" with the record's eight fields under their own names.
void ReportError(const ErrorReport& report);

// "installer_launch_store": whether the store took the hand-over ("1" or "0") and the protocol text.
void ReportLaunchStore(bool result, const std::string& protocol);

// Adds the installer's common report parameters to the map, keeping the caller's own values of the
// same name, and reports it as "installer_disk_confirm".
void ReportDiskConfirm(Params& params);

// "install_to_disk_event": the drive the user installs to and what the window knew of it.
void ReportInstallToDisk(const std::string& drive_letter, bool is_ssd, bool is_current_disk_content_sufficient,
                         bool is_recommended_drive_letter, const std::string& pkgname,
                         const std::string& drive_current_storage);

// "installer_download_complete" and "installer_install_complete": a stage's result code and its
// duration, as "error_code" and "duration_time".
void ReportDownloadComplete(int32_t error_code, int64_t duration_ms);
void ReportInstallComplete(int32_t error_code, int64_t duration_ms);

// "VelmoraInstaller.exe_is_installing": the machine-wide mark held while an install task runs.
std::string InstallingMutexName();

}  // namespace feedback
