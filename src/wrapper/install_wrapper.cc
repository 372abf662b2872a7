#include "src/wrapper/install_wrapper.h"

#include "base/log.h"

void InstallWrapper::SetInstallImpl(std::unique_ptr<InstallImpl> task) { install_impl_ = std::move(task); }

void InstallWrapper::OnUserInstallCtrl(const InstallCtrl& ctrl) {
  TLOG("user control {} is not handled yet", ctrl.code);
}
