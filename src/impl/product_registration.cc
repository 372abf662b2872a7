/*
 * Writes the install stage's registry records through the product environment and the registry
 * helpers, and reports or logs each write that fails. SetVelmoraRegisteryPre chains its writes so
 * that a failure stops the rest. UpdateUninstallEntry hands its flags to RegisterUninstallEntry.
 * SetVelmoraAutoStartSwitch attempts both of its switches whatever the first one's result.
 */
#include "src/impl/product_registration.h"

#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "common/client_settings.h"
#include "src/impl/install_interface.h"
#include "src/impl/uninstall_entry.h"
#include "src/report/feedback.h"

namespace impl {

bool SetVelmoraRegisteryPre(const EngineSettings& settings, base::MultiInst& product) {
  const bool written = product.SetInstallPath(settings.install_dir) &&
                       base::reg::SetString(base::reg::Hive::kLocalMachine, product.GetRegKey(base::kComponentProduct),
                                            u"TessaroData", settings.data_dir) &&
                       base::reg::SetQword(base::reg::Hive::kCurrentUser,
                                           product.GetRegKey(base::kComponentApplication), u"BrandCode", 0);
  if (written) return true;
  // One report covers all three writes, and its message does not say which one failed.
  feedback::ErrorReport report;
  report.error_code = kInstRegistryFailed;
  report.error_message_1 = "install impl pre";
  feedback::ReportError(report);
  return false;
}

bool UpdateUninstallEntry(const EngineSettings& settings) {
  // An unset main version is registered as empty text; the engine counts as the target only when
  // its control flag bit is set.
  return RegisterUninstallEntry(base::Utf8ToWide(settings.install_config.velmora_main_version.value_or("")),
                                (settings.ctrl_flags & config::kCtrlEngineIsTarget) != 0);
}

void SetVelmoraAutoStartSwitch(const EngineSettings& settings, base::MultiInst& product) {
  // Unset counts as on, and any non-zero value is on, so a configured 2 is written as 1.
  const bool enabled = settings.install_config.auto_start_market.value_or(1) != 0;
  if (!base::reg::SetQword(base::reg::Hive::kLocalMachine, product.GetSettingsKey(), u"VelmoraAutoStartSwitch",
                           enabled ? 1 : 0)) {
    TLOG("[ERROR] write auto start switch fail: {}", "VelmoraAutoStartSwitch");
  }
  if (!common::SetAppStoreAutoStartSwitch(enabled ? 1 : 0)) {
    TLOG("[ERROR] write auto start switch fail: {}", "AppStoreAutoStartSwitch");
  }
}

}  // namespace impl
