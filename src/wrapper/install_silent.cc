#include "src/wrapper/install_silent.h"

#include "base/log.h"

InstallSilent::InstallSilent() { InitIpc(); }

void InstallSilent::Exec() { TLOG("silent run mode is not built yet; task:{}", has_task()); }
