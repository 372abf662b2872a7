#include "src/impl/product_registration.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/strings.h"
#include "base/text_conv.h"
#include "common/client_settings.h"
#include "common/uninstall_entry.h"
#include "platform/core/win_path.h"
#include "src/config/global_config.h"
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

void UpdateUninstallEntry() {
  const GConfig& config = GlobalConfig();
  RegisterUninstallEntry(Utf8ToWide(config.install_config.velmora_main_version.value_or("")),
                         (config.ctrl_flags & kCtrlEngineIsTarget) != 0);
}

void RegisterUninstallEntry(platform::WStringView version, bool engine_is_target) {
  const platform::WString engine_folder = MultiInst::Instance().GetComponentDir(kComponentApplication, false);
  const platform::WString uninstaller = platform::winpath::Join(engine_folder, u"Uninstall.exe");
  const std::string command =
      fmt::format("\"{}\" --{}={} --{}={}", WideToUtf8(uninstaller), "oem-uninstall", 0, "uninstall-entry",
                  engine_is_target ? 1 : 2);
  WriteUninstallRegistry(engine_is_target ? u"Velmora-ms" : u"Tessaro", Utf8ToWide(command), uninstaller,
                         engine_is_target ? u"QuillonLumora-\u79FB\u52A8\u5E94\u7528\u5F15\u64CE" : u"QuillonTessaro",
                         version, u"Quillon");
  RegisterUrlProtocol(u"Tessaro", u"Velmora class", platform::winpath::Join(engine_folder, u"TessaroLauncher.exe"));
}

void SetVelmoraAutoStartSwitch() {
  const bool enabled = GlobalConfig().install_config.auto_start_market.value_or(1) != 0;
  reg::SetQword(reg::Hive::kLocalMachine, MultiInst::Instance().GetSettingsKey(), u"VelmoraAutoStartSwitch",
                enabled ? 1 : 0);
  SetAppStoreAutoStartSwitch(enabled ? 1 : 0);
}
