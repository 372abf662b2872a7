/*
 * Turns raw parameter values into the text the server's record expects. It also picks an event's
 * timestamp, preferring an explicit event_time parameter over the clock.
 */
#include "report_sdk/report/request_params.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace report_sdk {

std::string EscapeParamValue(std::string_view value) {
  value = value.substr(0, value.find('\0'));
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\n':
      case '\r': escaped += ' '; break;
      case '&': escaped += "%26"; break;
      case '+': escaped += "%2B"; break;
      case '=': escaped += "%3D"; break;
      case '|': escaped += "%7C"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

int64_t EventTimeFromParams(const SignetParams& params) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto it = params.find("event_time");
  if (it == params.end()) return now;
  const char* text = it->second.c_str();
  char* end = nullptr;
  // errno is cleared first because strtoll only sets it on failure.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // No digits, or a value outside long long, falls back to now; "123abc" still gives 123.
  if (end == text || errno == ERANGE) return now;
  return value;
}

}  // namespace report_sdk
