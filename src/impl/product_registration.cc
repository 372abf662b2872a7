#include "src/impl/product_registration.h"

#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "common/client_settings.h"
#include "src/impl/install_interface.h"
#include "src/impl/uninstall_entry.h"
#include "src/report/feedback.h"

bool SetVelmoraRegisteryPre(const EngineSettings& settings, MultiInst& product) {
  const bool written =
      product.SetInstallPath(settings.install_dir) &&
      reg::SetString(reg::Hive::kLocalMachine, product.GetRegKey(kComponentProduct), u"TessaroData", settings.data_dir) &&
      reg::SetQword(reg::Hive::kCurrentUser, product.GetRegKey(kComponentApplication), u"BrandCode", 0);
  if (written) return true;
  feedback::ErrorReport report;
  report.error_code = kInstRegistryFailed;
  report.error_message_1 = "install impl pre";
  feedback::ReportError(report);
  return false;
}

bool UpdateUninstallEntry(const EngineSettings& settings) {
  return RegisterUninstallEntry(Utf8ToWide(settings.install_config.velmora_main_version.value_or("")),
                                (settings.ctrl_flags & kCtrlEngineIsTarget) != 0);
}

void SetVelmoraAutoStartSwitch(const EngineSettings& settings, MultiInst& product) {
  const bool enabled = settings.install_config.auto_start_market.value_or(1) != 0;
  if (!reg::SetQword(reg::Hive::kLocalMachine, product.GetSettingsKey(), u"VelmoraAutoStartSwitch",
                     enabled ? 1 : 0)) {
    TLOG("[ERROR] write auto start switch fail: {}", "VelmoraAutoStartSwitch");
  }
  if (!SetAppStoreAutoStartSwitch(enabled ? 1 : 0)) {
    TLOG("[ERROR] write auto start switch fail: {}", "AppStoreAutoStartSwitch");
  }
}
