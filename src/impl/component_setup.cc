/*
 * Runs the per-component steps that follow extraction. For the engine application, it checks that
 * three files it needs are in its folder. For any component, it runs that folder's Setup.exe with
 * switches taken from the run's settings. Both failures are logged and sent as error reports, each
 * with its own code.
 */
#include "src/impl/component_setup.h"

#include "base/command_line_builder.h"
#include "base/file_helpers.h"
#include "base/log.h"
#include "base/product_env.h"
#include "base/program_runner.h"
#include "base/text_conv.h"
#include "platform/core/win_path.h"
#include "platform/objects/wait_result.h"
#include "src/impl/install_interface.h"
#include "src/report/feedback.h"

namespace impl {

bool CheckComponentIntegrity(const data::Component& component, const platform::WString& folder) {
  // Only the engine application has required files; every other component type passes without a
  // look at disk.
  if (component.type != base::kComponentApplication) return true;
  for (const char16_t* name : {u"TessaroLauncher.exe", u"Uninstall.exe", u"resources/icon/apk.ico"}) {
    const platform::WString path = platform::winpath::Join(folder, name);
    // The first missing file ends the check, so one run reports at most one missing path.
    if (base::PathExists(path)) continue;
    TLOG("{} not exist", base::WideToUtf8(path));
    feedback::ErrorReport report;
    report.error_code = kInstIntegrityFailed;
    report.error_message_1 = base::WideToUtf8(path);
    feedback::ReportError(report);
    return false;
  }
  return true;
}

std::map<std::string, std::string> SetupSwitches(const EngineSettings& settings, const data::Component& component) {
  std::map<std::string, std::string> switches = {
      {"install", "1"}, {"no-create-desktop-link", "1"}, {"no-create-start-menu-link", "1"}};
  // With no auto-start choice recorded, the value counts as 1, and no-create-service is left out.
  if (settings.install_config.auto_start_market.value_or(1) == 0) switches["no-create-service"] = "";
  if (component.type == base::kComponentApplication && (settings.ctrl_flags & config::kCtrlEngineIsTarget) != 0) {
    switches["install-engine"] = "1";
  }
  return switches;
}

bool ExecuteSetup(const EngineSettings& settings, const data::Component& component, const platform::WString& folder) {
  const platform::WString program = platform::winpath::Join(folder, u"Setup.exe");
  uint32_t exit_code = 0;
  const uint32_t launch_error =
      base::ShellExecuteAndWait(program, base::BuildCommandLine(SetupSwitches(settings, component)), exit_code, true,
                                u"", true, platform::kInfinite);
  // A launch error wins over the exit code, which is only used when the program started: launch
  // error 0 and exit 5 reports 5.
  const uint32_t code = launch_error != 0 ? launch_error : exit_code;
  if (code == 0) return true;
  feedback::ErrorReport report;
  report.error_code = kInstSetupFailed;
  report.detail_code_0 = static_cast<int32_t>(code);
  feedback::ReportError(report);
  TLOG("execute setup fail, code: {}", code);
  return false;
}

}  // namespace impl
