#include "src/report/feedback.h"

#include <fmt/format.h>

#include "src/report/reporter.h"

namespace feedback {

// The common parameters come with the report parameters of the reporter; until then an event
// carries the caller's keys only.
void AddCommonReportParams(std::map<std::string, std::string>& params) {}

void ReportInstallerStage(int32_t state, bool begin, int32_t type, int32_t duration, int32_t error_code) {
  velmora_report::Reporter::GetInstance().Report("installer_stage", {{"state", std::to_string(state)},
                                                                     {"begin", begin ? "1" : "0"},
                                                                     {"type", std::to_string(type)},
                                                                     {"duration", std::to_string(duration)},
                                                                     {"error_code", std::to_string(error_code)}});
}

void ReportError(const ErrorReport& report) {
  velmora_report::Reporter::GetInstance().Report("nv_error", {{"error_code", std::to_string(report.error_code)},
                                                              {"detail_code_0", std::to_string(report.detail_code_0)},
                                                              {"detail_code_1", std::to_string(report.detail_code_1)},
                                                              {"detail_code_2", std::to_string(report.detail_code_2)},
                                                              {"detail_code_3", std::to_string(report.detail_code_3)},
                                                              {"error_message", report.error_message},
                                                              {"error_message_1", report.error_message_1},
                                                              {"error_message_2", report.error_message_2}});
}

void ReportLaunchStore(bool result, const std::string& protocol) {
  std::map<std::string, std::string> params{{"result", result ? "1" : "0"}, {"protocol", protocol}};
  AddCommonReportParams(params);
  velmora_report::Reporter::GetInstance().Report("installer_launch_store", params);
}

// The common parameters come with the report parameters of the reporter; until then the event
// carries the caller's keys only.
void ReportDiskConfirm(std::map<std::string, std::string>& params) {
  velmora_report::Reporter::GetInstance().Report("installer_disk_confirm", params);
}

namespace {

void ReportStageComplete(const char* event, int32_t error_code, int64_t duration_ms) {
  std::map<std::string, std::string> params{{"error_code", std::to_string(error_code)},
                                            {"duration_time", std::to_string(duration_ms)}};
  AddCommonReportParams(params);
  velmora_report::Reporter::GetInstance().Report(event, params);
}

}  // namespace

void ReportDownloadComplete(int32_t error_code, int64_t duration_ms) {
  ReportStageComplete("installer_download_complete", error_code, duration_ms);
}

void ReportInstallComplete(int32_t error_code, int64_t duration_ms) {
  ReportStageComplete("installer_install_complete", error_code, duration_ms);
}

std::string InstallingMutexName() { return fmt::format("{}_{}", "VelmoraInstaller.exe", "is_installing"); }

}  // namespace feedback
