// Results of the Windows wait functions, and the time-out that means "no limit".
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitAbandoned = 0x80;
constexpr uint32_t kWaitTimedOut = 258;  // WAIT_TIMEOUT
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// The absolute CLOCK_MONOTONIC time `timeout_ms` from now, for the kernel's absolute-time waits.
struct timespec DeadlineAfter(uint32_t timeout_ms);

}  // namespace platform
