// How an event's parameters go into its record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace report_sdk {

using SignetParams = std::map<std::string, std::string>;

// Line breaks become spaces and the server's separators & + = | are percent-escaped; "%" itself is
// not, as the server expects. The value counts up to its first zero byte.
std::string EscapeParamValue(std::string_view value);

// The "event_time" parameter read as a decimal number (leading blanks allowed, digits up to the first
// other character), else now; milliseconds since 1970.
int64_t EventTimeFromParams(const SignetParams& params);

}  // namespace report_sdk
