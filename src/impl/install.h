// The install task for a new install.
#pragma once

#include <memory>

#include "src/impl/install_interface.h"
#include "src/store/oem_table.h"

class Install : public InstallImpl {
 public:
  // Opens the OEM table, which the task keeps for its whole life.
  explicit Install(std::weak_ptr<IInstallNotify> notify);

  // The download and install stages are not built yet: these only log.
  InstErrorCode Main() override;
  void Stop() override;
  void Pause() override;
  void Resume() override;

 private:
  oem::OemTable oem_table_;
};
