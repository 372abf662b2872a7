// The client's log line about a request.
#pragma once

#include <string>
#include <string_view>

class SignetRequest;

namespace utils {

// "<tag>, event_code=..., log_id=..., event_time=..., report_count=N"; an absent parameter is empty.
std::string RequestLogText(std::string_view tag, const SignetRequest& request);

// Logs that text as an Info line (when logging is on).
void LogRequest(std::string_view tag, const SignetRequest& request);

}  // namespace utils
