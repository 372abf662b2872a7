#include "src/impl/install.h"

#include "base/log.h"

Install::Install(std::weak_ptr<IInstallNotify> notify) : notify_(std::move(notify)) {
  TLOG("install task made; the install engine is not built yet");
}

void Install::Main() { TLOG("install task: nothing to run yet"); }
void Install::Stop() { TLOG("install task: nothing to stop"); }
void Install::Pause() { TLOG("install task: nothing to pause"); }
void Install::Resume() { TLOG("install task: nothing to resume"); }
