// Whether code in a file may be run or loaded by this process: neither the file nor its folder may
// be writable by anyone this process does not trust. An elevated process trusts root alone; a
// process that is not elevated trusts root and the desktop user (the owner of the machine root).
#pragma once

#include <filesystem>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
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

// A file of code held open for running: what was checked is what runs, whatever is put at its path
// afterwards.
struct TrustedCodeFile {
  std::filesystem::path path;  // where it was found, links followed
  UniqueFd fd;                 // O_PATH, close-on-exec
};

// Follows the links of an absolute host path once, then opens where they lead one step at a time
// from "/" without following a link again. Every folder on the way must be owned by a trusted
// account and writable by no group or other account, unless its sticky bit keeps each entry to its
// owner (as the temporary folder's does); the file must be a plain file that a trusted account owns
// and no group or other account may write. So no other account can change what the descriptor
// names. Fails with 2 for a file that is not there and 5 for one that cannot be trusted.
Result<TrustedCodeFile> OpenTrustedHostCodeFile(const std::filesystem::path& host_path);

}  // namespace platform
