// Start-up steps whose own work has not landed yet; each is replaced by the real call when it does.
#pragma once

#include <cstdint>

// Completes the global configuration. For now: the command line's values and the protocol's rid.
bool InitGlobalConfig();

// What was installed when the installer started. For now: nothing.
bool ZqvInstalledAtStart();
bool ZqvFullyInstalledAtStart();
bool ZqvPartialAtStart();

// The installer's IPC. For now: only logs.
void StartIpc(int32_t own_client);
void StopIpc(bool save_statistics);
