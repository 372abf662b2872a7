// QueryFullProcessImageName: the Windows path of a running process's executable.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/wide_text.h"

namespace platform {

// The executable's place in the machine (C:\Program Files\...); for one that lies under no drive,
// "C:\" and its file name. None when the process is gone or its executable cannot be read (another
// user's process, for one that is not root).
std::optional<WString> ProcessImagePath(uint32_t pid);

}  // namespace platform
