#include "platform/core/local_time.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {

std::tm LocalCalendarTime(int64_t seconds_since_1970) {
  // localtime_r reads the zone once; tzset reads it again but also stats the zone file on every
  // call, so it runs only when this thread sees TZ change.
  thread_local std::string seen_zone = "\x01(not yet read)";
  const char* zone = std::getenv("TZ");
  const std::string current = zone ? zone : "\x01(unset)";
  if (current != seen_zone) {
    // The C library locks inside tzset too, but out of sight of race checkers.
    static std::mutex zone_lock;
    std::lock_guard<std::mutex> lock(zone_lock);
    ::tzset();
    seen_zone = current;
  }
  std::time_t t = static_cast<std::time_t>(seconds_since_1970);
  std::tm local{};
  ::localtime_r(&t, &local);  // out of range leaves the fields zero
  return local;
}

}  // namespace platform
