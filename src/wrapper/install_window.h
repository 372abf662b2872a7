// The windowed run mode.
#pragma once

#include "src/wrapper/install_wrapper.h"

class InstallWindow : public InstallWrapper {
 public:
  InstallWindow();
  // The window is not built yet: returns at once.
  void Exec() override;
};
