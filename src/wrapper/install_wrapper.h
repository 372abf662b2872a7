// The base of both run modes: it owns the install task and runs the mode to its end.
#pragma once

#include <memory>

#include "src/impl/install_interface.h"

class InstallWrapper : public IInstallNotify {
 public:
  // Takes the task (none is allowed), destroying the one held before.
  void SetInstallImpl(std::unique_ptr<InstallImpl> task);
  bool has_task() const { return install_impl_ != nullptr; }

  // Runs the mode; returns when the install and the window are done.
  virtual void Exec() = 0;

  // The user's resume, pause and stop are not built yet: this only logs.
  void OnUserInstallCtrl(const InstallCtrl& ctrl) override;

 protected:
  std::unique_ptr<InstallImpl> install_impl_;
};
