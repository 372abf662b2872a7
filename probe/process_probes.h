// CPU usage and private memory of the product's processes, for the diagnosis log.
#pragma once

#include <cstdint>
#include <set>

#include "platform/process/process.h"

namespace probe {

// The process's share of the whole machine's processor time in percent, or -1. A process seen for
// the first time is measured twice, 250 ms apart (up to three pauses); later requests answer at
// once. Callers are served one after another.
int32_t GetProcessCpuUsage(uint32_t process_id);
// Forgets the measurements of every process not in the set; an empty set forgets nothing.
void PruneCpuUsageSamplers(const std::set<uint32_t>& process_ids);

// KiB of the process's committed private memory and of its writable image pages; 0 when its address
// space cannot be read.
uint64_t GetProcessPrivateMemoryKb(const platform::ProcessHandle& process);

}  // namespace probe
