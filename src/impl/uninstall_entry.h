// The product's entry in the system's list of installed programs, and its URL protocol.
#pragma once

#include "platform/core/wide_text.h"

namespace impl {

// The entry of the product ("Tessaro"), or of the engine ("Velmora-ms") when the engine is the
// install target, naming the engine's uninstaller; then the "Tessaro" URL protocol for the launcher.
// Both are attempted; each that is not written whole is logged. True when both were: without them
// the product can be neither removed nor started from a link.
bool RegisterUninstallEntry(platform::WStringView version, bool engine_is_target);

}  // namespace impl
