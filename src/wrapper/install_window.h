// The windowed run mode.
#pragma once

#include "src/wrapper/install_wrapper.h"

class InstallWindow : public InstallWrapper {
 public:
  InstallWindow();
  // The window is not built yet: returns at once.
  void Exec() override;

  // The window's notifications are not built yet: these only log.
  void NotifyInstallEvent(const InstallEvent& event) override;
  void NotifyAppInstallState(const AppInstallState& state) override;
  void OnInstallCtrl(const InstallEvent& event) override;
  void OnAppInstallCtrl(const AppInstallState& state) override;
};
