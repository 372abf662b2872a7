// Calls an action until it succeeds or the attempts are used up, pausing after each failure.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

namespace base {

// True as soon as `action` returns true; false after `attempts` failures (none at all when
// attempts <= 0). Every failure, the last included, is followed by a pause of interval_ms on the
// current clock (base/clock.h); no pause when interval_ms <= 0. An exception from the action ends
// the retries and passes to the caller.
bool Retry(std::function<bool()> action, int32_t attempts, int32_t interval_ms);

// The same, ended by `stop`: once a stop is requested no further attempt starts and a pause in
// progress ends at once; the result is then false.
bool Retry(std::function<bool()> action, int32_t attempts, int32_t interval_ms, std::stop_token stop);

}  // namespace base
