// The product's entry in the system's list of installed programs, and its URL protocol.
#pragma once

#include "platform/core/wide_text.h"

using platform::WString;
using platform::WStringView;

// The entry of the product ("Tessaro"), or of the engine ("Velmora-ms") when the engine is the
// install target, naming the engine's uninstaller; then the "Tessaro" URL protocol for the launcher.
void RegisterUninstallEntry(WStringView version, bool engine_is_target);
