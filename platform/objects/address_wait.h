// Waiting for a 32-bit word to change (WaitOnAddress / WakeByAddressAll). Unlike the Windows calls
// these also work between processes, for a word in memory they share.
#pragma once

#include <cstdint>

namespace platform {

// Sleeps while *address still holds `undesired`, at most `timeout_ms` (kInfinite: no limit). True
// when woken or the word differs (possibly spuriously: callers re-check); false on time-out.
bool WaitOnAddress(const uint32_t* address, uint32_t undesired, uint32_t timeout_ms);
// Wakes every thread, in any process, sleeping on the word.
void WakeByAddressAll(uint32_t* address);

}  // namespace platform
