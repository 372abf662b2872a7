// Whether a process of a given id still runs.
#pragma once

#include <cstdint>

namespace platform {

// False only when no process of that id exists; a process this one may not signal still counts.
bool ProcessExists(uint32_t pid);

}  // namespace platform
