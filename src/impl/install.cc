#include "src/impl/install.h"

#include "base/log.h"

Install::Install(std::weak_ptr<IInstallNotify> notify) : InstallImpl(std::move(notify)) {
  TLOG("install task made; the install stages are not built yet");
}

InstErrorCode Install::Main() {
  TLOG("install task: nothing to run yet");
  return kInstOk;
}
void Install::Stop() { TLOG("install task: nothing to stop"); }
void Install::Pause() { TLOG("install task: nothing to pause"); }
void Install::Resume() { TLOG("install task: nothing to resume"); }
