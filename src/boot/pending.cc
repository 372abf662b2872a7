/*
 * Completes the global configuration from the command line alone, rid included, and answers false
 * to all three checks of what was installed at start.
 */
#include "src/boot/pending.h"

#include "base/log.h"
#include "src/global_config.h"

bool InitGlobalConfig() {
  GConfig& config = GlobalConfig();
  config.ParseCmd();
  config.InitPseudoProtocolRid();
  TLOG("install configuration: command line only; its other sources are not built yet");
  return true;
}

bool ZqvInstalledAtStart() { return false; }
bool ZqvFullyInstalledAtStart() { return false; }
bool ZqvPartialAtStart() { return false; }
