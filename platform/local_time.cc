#include "platform/local_time.h"

namespace platform {

std::tm LocalCalendarTime(int64_t seconds_since_1970) {
  // localtime_r need not look at TZ again; tzset makes it.
  ::tzset();
  std::time_t t = static_cast<std::time_t>(seconds_since_1970);
  std::tm local{};
  ::localtime_r(&t, &local);  // out of range leaves the fields zero
  return local;
}

}  // namespace platform
