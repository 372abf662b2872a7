// Deleting a folder with everything in it.
#pragma once

#include <cstdint>

#include "platform/core/wide_text.h"

namespace platform {

// Removes the file or folder at `windows_path` with all its content; links are removed, never
// followed, and a folder on the way that leads out of the machine through a link is refused (5).
// 0 when nothing is left (also when nothing was there), else the Windows error.
uint32_t RemoveTree(WStringView windows_path);

}  // namespace platform
