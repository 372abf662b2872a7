// Reading, deleting and making single entries at Windows paths of the machine. Deleting and making
// refuse a folder that leads out of the machine through a link (5, machine_folder.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/wide_text.h"

namespace platform {

// The whole content of a file. 0, or the Windows error: 2 no such file, 3 the folder is missing,
// 5 a folder is at the path.
uint32_t ReadWholeFile(WStringView path, std::string* bytes);

// DeleteFile: removes a file (never a folder: 5). 0, or the Windows error (2, 3, 5...).
uint32_t DeleteFile(WStringView path);

// CreateDirectory: one folder whose parent exists. 0, or 183 when something is already at the path,
// 3 when the parent is missing.
uint32_t CreateDirectory(WStringView path);

}  // namespace platform
