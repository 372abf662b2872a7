// Whether a process of a given id still runs, and which process that id names now.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// False only when no process of that id exists; a process this one may not signal still counts.
bool ProcessExists(uint32_t pid);

// When the process of that id started, in clock ticks since the machine booted; none when no such
// process exists. A later process that reuses the id has another start, so an id and its start
// together name one process for as long as the machine runs.
std::optional<uint64_t> ProcessStartTime(uint32_t pid);

}  // namespace platform
