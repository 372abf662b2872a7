// The running program's own file version.
#pragma once

#include <string>

namespace common {

// "a.b.c.d" from the file version of the executable's version resource (not its product version);
// "1.0.0.0" when it has none.
std::string GetModuleFileVersion();

}  // namespace common
