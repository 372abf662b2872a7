#include "src/impl/product_registration.h"

#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "common/client_settings.h"
#include "src/config/global_config.h"
#include "src/impl/uninstall_entry.h"
#include "src/report/feedback.h"

bool SetVelmoraRegisteryPre() {
  const GConfig& config = GlobalConfig();
  MultiInst& product = MultiInst::Instance();
  const bool written =
      product.SetInstallPath(config.install_dir) &&
      reg::SetString(reg::Hive::kLocalMachine, product.GetRegKey(kComponentProduct), u"TessaroData", config.data_dir) &&
      reg::SetQword(reg::Hive::kCurrentUser, product.GetRegKey(kComponentApplication), u"BrandCode", 0);
  if (written) return true;
  feedback::ErrorReport report;
  report.error_code = 4;
  report.error_message_1 = "install impl pre";
  feedback::ReportError(report);
  return false;
}

bool UpdateUninstallEntry() {
  const GConfig& config = GlobalConfig();
  return RegisterUninstallEntry(Utf8ToWide(config.install_config.velmora_main_version.value_or("")),
                         (config.ctrl_flags & kCtrlEngineIsTarget) != 0);
}

void SetVelmoraAutoStartSwitch() {
  const bool enabled = GlobalConfig().install_config.auto_start_market.value_or(1) != 0;
  if (!reg::SetQword(reg::Hive::kLocalMachine, MultiInst::Instance().GetSettingsKey(), u"VelmoraAutoStartSwitch",
                     enabled ? 1 : 0)) {
    TLOG("[ERROR] write auto start switch fail: {}", "VelmoraAutoStartSwitch");
  }
  if (!SetAppStoreAutoStartSwitch(enabled ? 1 : 0)) {
    TLOG("[ERROR] write auto start switch fail: {}", "AppStoreAutoStartSwitch");
  }
}
