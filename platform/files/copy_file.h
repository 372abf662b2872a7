// Copying one file on Windows paths of the machine (CopyFile).
#pragma once

#include <cstdint>

#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace platform {

// Copies the file's bytes to `to`. An existing `to` is replaced unless `fail_if_exists` is set
// (then the error is 80). Fails with the Windows error when the copy was not made: 2 or 3 for a
// missing source or target folder, 5 for a target that can't be written, 267 for a folder at either
// end.
Result<> CopyFile(WStringView from, WStringView to, bool fail_if_exists);

}  // namespace platform
