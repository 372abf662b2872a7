// The windowless run mode.
#pragma once

#include "src/wrapper/install_wrapper.h"

class InstallSilent : public InstallWrapper {
 public:
  InstallSilent();
  // The silent run is not built yet: returns at once.
  void Exec() override;

  // Without a window the notifications are handled on the thread that sends them.
  void NotifyInstallEvent(const InstallEvent& event) override;
  void NotifyAppInstallState(const AppInstallState& state) override;
  // The completion is not built yet: this only logs.
  void OnInstallCtrl(const InstallEvent& event) override;
  // The silent run shows no app install.
  void OnAppInstallCtrl(const AppInstallState& state) override {}
};
