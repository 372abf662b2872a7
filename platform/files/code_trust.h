// Whether code in a file may be run or loaded by this process: neither the file nor its folder may
// be writable by anyone this process does not trust. An elevated process trusts root alone; a
// process that is not elevated trusts root and the desktop user (the owner of the machine root).
#pragma once

#include <filesystem>

#include "platform/core/wide_text.h"

namespace platform {

// The file (links followed) and the folder that holds it are owned by a trusted account and
// writable by no group or other account. False when either cannot be examined.
bool IsTrustedHostCodeFile(const std::filesystem::path& host_path);
// The same for a Windows path of the machine.
bool IsTrustedCodeFile(WStringView windows_path);
// The same check on an open descriptor of the file, whose folder is `folder`: the way to load a
// file without a window between the check and the use.
bool IsTrustedCodeDescriptor(int fd, const std::filesystem::path& folder);

}  // namespace platform
