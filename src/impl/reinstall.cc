#include "src/impl/reinstall.h"

#include "base/log.h"

Reinstall::Reinstall(std::weak_ptr<IInstallNotify> notify) : InstallImpl(std::move(notify)) {
  TLOG("repair task made; the repair is not built yet");
}

InstErrorCode Reinstall::Main() {
  TLOG("repair task: nothing to run yet");
  return kInstOk;
}
void Reinstall::Stop() { TLOG("repair task: nothing to stop"); }
void Reinstall::Pause() { TLOG("repair task: nothing to pause"); }
void Reinstall::Resume() { TLOG("repair task: nothing to resume"); }
