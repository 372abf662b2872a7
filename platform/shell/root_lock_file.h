// A lock file in the machine root, whose user may put anything at its name: it is opened (made
// when missing) without following a link, and used only when it is a plain file, so a planted link
// never leads an elevated process to make or open a file elsewhere.
#pragma once

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace platform {

// <root>/`name` opened for reading and writing, made with mode 0600 when missing. A link there, or
// anything but a plain file, fails with 5.
Result<UniqueFd> OpenRootLockFile(const char* name);

}  // namespace platform
