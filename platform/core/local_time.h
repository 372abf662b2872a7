// Calendar time in the machine's time zone (TZ, else the host's zone).
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Whole seconds since 1970-01-01 UTC as local calendar fields. The zone is read afresh on every
// call, so a change of TZ takes effect at once.
std::tm LocalCalendarTime(int64_t seconds_since_1970);

}  // namespace platform
