// Start-up steps whose own work has not landed yet; each is replaced by the real call when it does.
#pragma once

#include <cstdint>

// The installer's IPC. For now: only logs.
void StartIpc(int32_t own_client);
void StopIpc(bool save_statistics);
