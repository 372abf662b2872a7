/*
 * Keeps one CPU usage sampler per process id in a mutex-guarded map, made on first request and
 * reused until pruned. Also sums a process's committed private memory and writable image memory.
 */
#include "probe/process_probes.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/cpu_usage.h"
#include "platform/process/memory_regions.h"

namespace probe {

namespace {

constexpr int kTries = 3;
constexpr auto kPause = std::chrono::milliseconds(250);

std::mutex g_samplers_mutex;
std::map<uint32_t, std::unique_ptr<base::CpuUsageSampler>> g_samplers;

}  // namespace

int32_t GetProcessCpuUsage(uint32_t process_id) {
  if (process_id == 0) return -1;
  std::lock_guard<std::mutex> lock(g_samplers_mutex);
  // operator[] inserts an empty pointer for an id not seen before.
  std::unique_ptr<base::CpuUsageSampler>& sampler = g_samplers[process_id];
  if (!sampler) sampler = std::make_unique<base::CpuUsageSampler>(process_id);
  // The mutex stays held through the pauses, so a first measurement can keep other callers waiting
  // up to 750 ms.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    uint16_t usage = sampler->Sample();
    if (usage != base::CpuUsageSampler::kNoValue) return usage;
    base::CurrentClock().SleepFor(kPause);
  }
  return -1;
}

void PruneCpuUsageSamplers(const std::set<uint32_t>& process_ids) {
  if (process_ids.empty()) return;
  std::lock_guard<std::mutex> lock(g_samplers_mutex);
  std::erase_if(g_samplers, [&](const auto& entry) { return process_ids.count(entry.first) == 0; });
}

uint64_t GetProcessPrivateMemoryKb(const platform::ProcessHandle& process) {
  std::optional<std::vector<platform::MemoryRegion>> regions = platform::QueryMemoryRegions(process);
  if (!regions) return 0;
  uint64_t bytes = 0;
  for (const platform::MemoryRegion& region : *regions) {
    if (region.state != platform::kMemCommit) continue;
    bool image_data = region.type == platform::kMemImage &&
                      (region.protect == platform::kPageReadWrite || region.protect == platform::kPageWriteCopy);
    if (region.type == platform::kMemPrivate || image_data) bytes += region.region_size;
  }
  // Integer division truncates: 5000 bytes give 4 KiB.
  return bytes / 1024;
}

}  // namespace probe
