#include "src/wrapper/install_window.h"

#include "base/log.h"
#include "src/config/global_config.h"

InstallWindow::InstallWindow() {
  InitIpc();
  if (GlobalConfig().fetch_app_detail) TLOG("fetching the app's details is not built yet");
}

void InstallWindow::Exec() { TLOG("windowed run mode is not built yet; task:{}", has_task()); }

void InstallWindow::NotifyInstallEvent(const InstallEvent& event) {
  TLOG("window: event {} is not handled yet", static_cast<int32_t>(event.code));
}

void InstallWindow::NotifyAppInstallState(const AppInstallState& state) {
  TLOG("window: app state {} is not handled yet", state.status);
}

void InstallWindow::OnInstallCtrl(const InstallEvent& event) {
  TLOG("window: event {} is not handled yet", static_cast<int32_t>(event.code));
}

void InstallWindow::OnAppInstallCtrl(const AppInstallState& state) {
  TLOG("window: app state {} is not handled yet", state.status);
}
