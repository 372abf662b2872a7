// The client's log line about a request.
#pragma once

#include <string>
#include <string_view>

namespace report_sdk {

class SignetRequest;

}  // namespace report_sdk

namespace utils {

// "<tag>, event_code=..., log_id=..., event_time=..., report_count=N"; an absent parameter is empty.
std::string RequestLogText(std::string_view tag, const report_sdk::SignetRequest& request);

// Logs that text as an Info line (when logging is on).
void LogRequest(std::string_view tag, const report_sdk::SignetRequest& request);

}  // namespace utils
