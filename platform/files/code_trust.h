// Whether code in a file may be run or loaded by this process: neither the file nor any folder on
// the way to it may be changed by anyone this process does not trust. A process with root's rights
// trusts root alone; any other process trusts root and its own account, which is the machine's
// (machine_account.h), whatever the machine says of its rights.
#pragma once

#include <filesystem>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
#include "platform/core/wide_text.h"

namespace platform {

// Whether OpenTrustedHostCodeFile (below) would open the file, and no folder or link on the way as
// the path names it could be changed by an account this process does not trust: for a file used
// later by that path, which then leads to what was checked.
bool IsTrustedHostCodeFile(const std::filesystem::path& host_path);
// The same for a Windows path of the machine.
bool IsTrustedCodeFile(WStringView windows_path);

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
