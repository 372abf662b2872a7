// The repair task for an app store that is installed but not fully.
#pragma once

#include <memory>

#include "src/impl/install_interface.h"

class Reinstall : public InstallImpl {
 public:
  explicit Reinstall(std::weak_ptr<IInstallNotify> notify);

  // The repair is not built yet: these only log.
  InstErrorCode Main() override;
  void Stop() override;
  void Pause() override;
  void Resume() override;
};
