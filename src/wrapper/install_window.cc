#include "src/wrapper/install_window.h"

#include "base/log.h"
#include "src/config/global_config.h"

InstallWindow::InstallWindow() {
  InitIpc();
  if (GlobalConfig().fetch_app_detail) TLOG("fetching the app's details is not built yet");
}

void InstallWindow::Exec() { TLOG("windowed run mode is not built yet; task:{}", has_task()); }
