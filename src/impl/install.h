// The install task for a new install.
#pragma once

#include <memory>

#include "src/impl/install_interface.h"
#include "src/store/oem_table.h"

class Install : public InstallImpl {
 public:
  // Opens the OEM table, which the task keeps for its whole life.
  explicit Install(std::weak_ptr<IInstallNotify> notify);

  // The install engine is not built yet: these only log.
  void Main() override;
  void Stop() override;
  void Pause() override;
  void Resume() override;

 private:
  std::weak_ptr<IInstallNotify> notify_;
  oem::OemTable oem_table_;
};
