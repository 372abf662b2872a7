/*
 * Measures one process's CPU share by differencing its kernel and user times against the system's
 * between two calls. A busy counter lets only one thread update the shared record at a time.
 */
#include "base/cpu_usage.h"

#include <chrono>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "platform/process/process.h"

namespace base {

namespace {

constexpr uint64_t kMinIntervalMs = 250;

// Milliseconds since system start: the steady clock counts from boot.
uint64_t TickMs() {
  auto since_start = base::CurrentClock().Now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

}  // namespace

uint16_t CpuUsageSampler::Sample() {
  // Only the caller that moves busy from 0 samples. The others undo their increment and return the
  // last value without touching the record.
  if (busy.fetch_add(1) != 0) {
    busy.fetch_sub(1);
    return last_usage;
  }
  base::ScopeGuard release([this] { busy.fetch_sub(1); });

  const uint64_t now = TickMs();
  // The subtraction is unsigned; on the first call last_sample_ms is 0, so it passes once the tick
  // count is above 250.
  if (now - last_sample_ms <= kMinIntervalMs) return last_usage;

  platform::OpenProcessResult process = platform::OpenProcess(pid);
  if (process.error != 0) return last_usage;
  auto system = platform::GetSystemTimes();
  auto times = process.process.Times();
  if (!system || !times) return last_usage;

  if (last_sample_ms != 0) {
    // The system's kernel time includes idle time, so total covers all processors: 400 units used
    // out of 1600 gives 25.
    const uint64_t total = (system->kernel - prev_system_kernel) + (system->user - prev_system_user);
    if (total != 0) {
      const uint64_t used = (times->kernel - prev_process_kernel) + (times->user - prev_process_user);
      last_usage = static_cast<uint16_t>(static_cast<double>(used) * 100.0 / static_cast<double>(total));
    }
  }
  prev_system_kernel = system->kernel;
  prev_system_user = system->user;
  prev_process_kernel = times->kernel;
  prev_process_user = times->user;
  last_sample_ms = now;
  return last_usage;
}

}  // namespace base
