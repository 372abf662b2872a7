// The install stage's records of the product outside its folders: the folders before the
// components, the uninstall entry and URL protocol, and the auto-start switches after them.
#pragma once

#include "src/impl/engine_context.h"

namespace impl {

// InstallPath and TessaroData (HKLM), then the engine's BrandCode 0 (HKCU); the first failure skips
// the rest and is reported (4). True when all three were written.
bool SetVelmoraRegisteryPre(const EngineSettings& settings, base::MultiInst& product);

// The uninstall entry and URL protocol (RegisterUninstallEntry) for the run's main version.
// False when either was not written (logged there).
bool UpdateUninstallEntry(const EngineSettings& settings);

// VelmoraAutoStartSwitch and AppStoreAutoStartSwitch from the settings' auto_start_market. A
// switch that cannot be written is logged; it fails nothing, since the store starts either way.
void SetVelmoraAutoStartSwitch(const EngineSettings& settings, base::MultiInst& product);

}  // namespace impl
