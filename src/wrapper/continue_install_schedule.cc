#include <nlohmann/json.hpp>

#include "src/wrapper/continue_install_schedule.h"

#include "base/log.h"
#include "common/client_settings.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/tool/auto_continue_install.h"

namespace wrapper {

void ScheduleContinueInstall() {
  const config::GConfig& config = config::GlobalConfig();
  if (config.auto_continue_count >= tool::auto_continue::kContinueCountLimit) return;
  TLOG("is ok to auto continue install");
  // The Run value only resumes a saved task: without one (the save refused at the chain's end, or
  // failed) it would start an install with nothing to continue.
  if (!tool::auto_continue::SaveContinueInstallTaskInfo(
          {.count = config.auto_continue_count + 1,
           .installer_param = config::GConfigToJson(config.install_config).dump()})) {
    return;
  }
  const std::optional<uint32_t>& auto_start_market = config.install_config.auto_start_market;
  const bool store_starts_itself = installer::IsZqvInstalled() ? common::GetAppStoreAutoStartSwitch() == 1
                                                               : !(auto_start_market && *auto_start_market == 0);
  if (!store_starts_itself) {
    TLOG("set velmora installer auto start");
    tool::auto_continue::SetContinueInstallRunKey();
  }
}

}  // namespace wrapper
