// Other processes, the running executable's names and the user's locale codes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/process/process.h"
#include "platform/core/wide_text.h"

namespace base {

// Every running process whose executable file name equals the name, ignoring case, in snapshot
// order; processes that cannot be opened are left out. The caller owns the handles.
std::vector<platform::ProcessHandle> OpenProcessesByName(platform::WStringView exe_name);
// The id of the first such process, 0 when none.
uint32_t FindProcessIdByName(platform::WStringView exe_name);

// The folder of the module holding this code, without a trailing separator; empty on failure.
platform::WString GetCurrentModuleDir();
// The executable's file name without its last extension.
platform::WString GetExeStem();

// ISO 3166 country and "language-country" of the user's locale; "DEFAULT_VALUE" for a part that
// cannot be read.
platform::WString GetUserCountryCode();
platform::WString GetUserLocaleName();

}  // namespace base
