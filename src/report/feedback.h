// The installer's own events: its stages, its errors and its disk choice.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace feedback {

// Adds the installer's common report parameters to `params`.
void AddCommonReportParams(std::map<std::string, std::string>& params);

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

// Adds the installer's common report parameters to the map and reports it as
// "installer_disk_confirm".
void ReportDiskConfirm(std::map<std::string, std::string>& params);

// "installer_download_complete" and "installer_install_complete": a stage's result code and its
// duration, as "error_code" and "duration_time".
void ReportDownloadComplete(int32_t error_code, int64_t duration_ms);
void ReportInstallComplete(int32_t error_code, int64_t duration_ms);

// "VelmoraInstaller.exe_is_installing": the machine-wide mark held while an install task runs.
std::string InstallingMutexName();

}  // namespace feedback
