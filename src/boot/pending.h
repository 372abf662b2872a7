// Start-up steps whose own work has not landed yet; each is replaced by the real call when it does.
#pragma once

// Completes the global configuration. For now: the command line's values and the protocol's rid.
bool InitGlobalConfig();

// What was installed when the installer started. For now: nothing.
bool ZqvInstalledAtStart();
bool ZqvFullyInstalledAtStart();
bool ZqvPartialAtStart();
