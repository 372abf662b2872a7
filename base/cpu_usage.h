// The CPU usage of one process, as a share of all processors, refreshed at most every 250 ms.
#pragma once

#include <atomic>
#include <cstdint>

namespace base {

struct CpuUsageSampler {
  static constexpr uint16_t kNoValue = 0xFFFF;

  explicit CpuUsageSampler(uint32_t process_id) : pid(process_id) {}

  // The first call only primes the record and gives kNoValue; later calls give whole percent
  // (100 = every processor busy with this process). A call while another thread samples, or
  // within 250 ms of the last sample, gives the last value.
  uint16_t Sample();

  uint64_t prev_system_kernel = 0;  // 100 ns; includes idle time
  uint64_t prev_system_user = 0;
  uint64_t prev_process_kernel = 0;
  uint64_t prev_process_user = 0;
  uint16_t last_usage = kNoValue;
  uint64_t last_sample_ms = 0;  // since system start; 0 = never sampled
  std::atomic<int32_t> busy{0};
  uint32_t pid = 0;
};

}  // namespace base
