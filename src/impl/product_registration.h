// The install stage's records of the product outside its folders: the folders before the
// components, the uninstall entry and URL protocol, and the auto-start switches after them.
#pragma once

#include "platform/core/wide_text.h"

// InstallPath and TessaroData (HKLM), then the engine's BrandCode 0 (HKCU); the first failure skips
// the rest and is reported (4). True when all three were written.
bool SetVelmoraRegisteryPre();

// The uninstall entry and URL protocol for the configured main version.
void UpdateUninstallEntry();
// The entry ("Velmora-ms" when the engine is the target, else "Tessaro") for the engine's
// uninstaller, and the "Tessaro" protocol opening the engine's launcher. Results are not looked at.
void RegisterUninstallEntry(platform::WStringView version, bool engine_is_target);

// VelmoraAutoStartSwitch and AppStoreAutoStartSwitch from the configuration's auto_start_market.
void SetVelmoraAutoStartSwitch();
