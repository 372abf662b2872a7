#include "src/wrapper/install_completion.h"

#include <string>

#include "base/log.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/report/feedback.h"
#include "src/tool/launch_market.h"

namespace {

constexpr int32_t kPullupShowWindow = 1;

}  // namespace

void LaunchProtocol() {
  const GConfig& config = GlobalConfig();
  std::string protocol = config.install_config.client_pseudo_protocol.value_or("");
  bool launched = false;
  if (!protocol.empty()) {
    launched = LaunchMarketEx(protocol, config.install_config.pullup_type.value_or(kPullupShowWindow) != kPullupShowWindow);
  } else if (NeedInstallApp()) {
    launched = LaunchMarketWithApp(protocol);
  } else {
    launched = LaunchMarket(protocol);
  }
  if (!launched) TLOG("Fail to launch market!!");
  feedback::ReportLaunchStore(launched, protocol);
}

void CreateInstallShortcuts() { TLOG("CreateInstallShortcuts: the links come with the install stage"); }
