// The windowless run mode.
#pragma once

#include "src/wrapper/install_wrapper.h"

class InstallSilent : public InstallWrapper {
 public:
  InstallSilent();
  // The silent run is not built yet: returns at once.
  void Exec() override;
};
