#include "src/wrapper/install_completion.h"

#include <string>

#include "base/log.h"
#include "base/registry_records.h"
#include "src/config/global_config.h"
#include "src/impl/com_call_scope.h"
#include "src/impl/launcher_shortcuts.h"
#include "src/installed_product.h"
#include "src/report/feedback.h"
#include "src/tool/launch_market.h"

namespace wrapper {

namespace {

constexpr int32_t kPullupShowWindow = 1;

}  // namespace

void LaunchProtocol() {
  const config::GConfig& config = config::GlobalConfig();
  std::string protocol = config.GetClientPseudoProtocol();
  bool launched = false;
  if (!protocol.empty()) {
    launched = tool::LaunchMarketEx(protocol,
                                    config.install_config.pullup_type.value_or(kPullupShowWindow) != kPullupShowWindow);
  } else if (installer::NeedInstallApp()) {
    launched = tool::LaunchMarketWithApp(protocol);
  } else {
    launched = tool::LaunchMarket(protocol);
  }
  if (!launched) TLOG("Fail to launch market!!");
  feedback::ReportLaunchStore(launched, protocol);
}

void CreateInstallShortcuts() {
  // The links need COM, and this runs on the install thread (or the main thread), which no one
  // else sets up for it.
  impl::ComCallScope com;
  const config::GConfig& config = config::GlobalConfig();
  const base::RegistryMark desktop_link_mark(impl::kDesktopLinkMark);
  const uint32_t create_desktop_link = config.install_config.create_desktop_link.value_or(1);
  if (config.desktop_link_touched.load() && create_desktop_link == 0) {
    // The user turned the desktop link off: later runs must not make it either.
    desktop_link_mark.Set();
  } else if (!desktop_link_mark.IsSet() && create_desktop_link == 1) {
    impl::CreateDesktopShortcutOnce();
  }
  if (config.install_config.create_start_menu_link.value_or(1) == 1) {
    impl::CreateLauncherShortcut(impl::CreateStartMenuShortcut, impl::kFromStartMenuLink);
  }
}

}  // namespace wrapper
