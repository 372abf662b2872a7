// Who is calling: the ids a Windows thread and process would report, as 32-bit numbers.
#pragma once

#include <cstdint>

namespace platform {

// GetCurrentThreadId: the kernel's id of the calling thread, distinct between live threads.
uint32_t CurrentThreadId();
// GetCurrentProcessId.
uint32_t CurrentProcessId();
// The host's processors the calling thread may run on (online, and within its affinity), at least
// 1: what decides whether waiting by spinning can ever see another thread make progress.
uint32_t ProcessorsToRunOn();

}  // namespace platform
