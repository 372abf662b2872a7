// Writing a whole file at a Windows path of the machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/wide_text.h"

namespace platform {

// CreateFile(CREATE_ALWAYS) and one write of all the bytes: the file is created or replaced whole.
// The new content goes to a temporary file beside it that is renamed into place, so a link at the
// path is replaced, never written through, and a reader never sees half a file. 0, or the Windows
// error: 3 when the folder is missing, 5 when a folder or a read-only file is at the path.
uint32_t WriteWholeFile(WStringView path, std::string_view bytes);

}  // namespace platform
