// The regions of a process's address space as a walk with VirtualQueryEx from address 0 meets them
// (free gaps left out), in address order. Linux backs a mapping's pages when they are first touched:
// the touched part of a mapping (resident or swapped out) is its committed region, the rest a
// reserved one. Anonymous memory is private; a mapping of a file that is mapped executable somewhere
// in the process is an image; other file mappings are mapped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace platform {

constexpr uint32_t kMemCommit = 0x1000;
constexpr uint32_t kMemReserve = 0x2000;
constexpr uint32_t kMemPrivate = 0x20000;
constexpr uint32_t kMemMapped = 0x40000;
constexpr uint32_t kMemImage = 0x1000000;

constexpr uint32_t kPageNoAccess = 0x01;
constexpr uint32_t kPageReadonly = 0x02;
constexpr uint32_t kPageReadWrite = 0x04;
constexpr uint32_t kPageWriteCopy = 0x08;
constexpr uint32_t kPageExecute = 0x10;
constexpr uint32_t kPageExecuteRead = 0x20;
constexpr uint32_t kPageExecuteReadWrite = 0x40;
constexpr uint32_t kPageExecuteWriteCopy = 0x80;

struct MemoryRegion {
  uint64_t base_address = 0;
  uint64_t region_size = 0;
  uint32_t state = 0;    // kMemCommit or kMemReserve
  uint32_t protect = 0;  // kPage*
  uint32_t type = 0;     // kMemPrivate, kMemMapped or kMemImage
};

// None when the process's address space cannot be read (it ended, or belongs to another user).
std::optional<std::vector<MemoryRegion>> QueryMemoryRegions(const ProcessHandle& process);

// The same from a smaps text (/proc/PID/smaps), for tests.
std::vector<MemoryRegion> ParseSmaps(const std::string& smaps);

}  // namespace platform
