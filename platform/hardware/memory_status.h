// GlobalMemoryStatusEx: the machine's total and available physical memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct MemoryStatus {
  uint64_t total_physical = 0;      // TotalPhysicalMemoryBytes (system_info.h)
  uint64_t available_physical = 0;  // machine.json "memory" "available_bytes", else the host's
};
MemoryStatus GlobalMemoryStatus();

// MemAvailable of a meminfo file ("/proc/meminfo"; tests pass a fixture) in bytes; none when the
// file lacks it.
std::optional<uint64_t> ReadHostAvailableMemory(const std::filesystem::path& meminfo);

}  // namespace platform
