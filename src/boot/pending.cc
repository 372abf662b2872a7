#include "src/boot/pending.h"

#include "base/log.h"

void StartIpc(int32_t own_client) { TLOG("IPC not built yet; own client {}", own_client); }
void StopIpc(bool save_statistics) { TLOG("IPC not built yet; nothing to stop"); }
