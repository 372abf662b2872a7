// What is installed on this machine, and what the configuration asks for beyond the app store.
// The three installation answers are made on first use and kept: they describe the machine as the
// installer found it, not as the running install changes it.
#pragma once

#include "src/config/global_config.h"

namespace installer {

// The main version is recorded, the main application's files exist and no registration was left
// unfinished.
bool IsZqvInstalled();
// Installed with all its parts.
bool IsZqvFullyInstalled();
// The fully-installed answer itself, as IsZqvFullyInstalled makes it once.
bool CheckZqvFullyInstalled();
// Installed, but not fully.
bool IsZqvPartial();

// The configuration names an app for the store to install afterwards.
bool NeedInstallApp(const config::GConfig& config = config::GlobalConfig());
// The installer was started by the store's SDK.
bool IsSourceTracePczqvSdk(const config::GConfig& config = config::GlobalConfig());

// Forgets the kept answers, so that a test can describe another machine.
void ResetInstalledProductForTesting();

}  // namespace installer
