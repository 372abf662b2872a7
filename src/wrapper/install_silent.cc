#include "src/wrapper/install_silent.h"

#include "base/log.h"

InstallSilent::InstallSilent() { InitIpc(); }

void InstallSilent::Exec() { TLOG("silent run mode is not built yet; task:{}", has_task()); }

void InstallSilent::NotifyInstallEvent(const InstallEvent& event) { OnInstallCtrl(event); }

void InstallSilent::NotifyAppInstallState(const AppInstallState& state) { OnAppInstallCtrl(state); }

void InstallSilent::OnInstallCtrl(const InstallEvent& event) {
  TLOG("silent run: event {} is not handled yet", static_cast<int32_t>(event.code));
}
