/*
 * Formats a request's identifying fields into one text line and logs it at Info level, reading the
 * two parameters through a lookup that tolerates their absence.
 */
#include "report_sdk/report/utils/request_log.h"

#include <fmt/format.h>

#include "report_sdk/report/signet_request.h"
#include "report_sdk/report/utils/log/log.h"

namespace utils {
namespace {

// The view points into the request's map, so it is valid only while the request and that entry are
// unchanged; a missing key gives an empty view.
std::string_view Param(const report_sdk::SignetRequest& request, const std::string& key) {
  auto it = request.params.find(key);
  return it == request.params.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

std::string RequestLogText(std::string_view tag, const report_sdk::SignetRequest& request) {
  return fmt::format("{}, event_code={}, log_id={}, event_time={}, report_count={}", tag, request.event_code,
                     Param(request, "log_id"), Param(request, "event_time"), request.report_count);
}

void LogRequest(std::string_view tag, const report_sdk::SignetRequest& request) {
  SIGNET_LOG(Signet::kLogInfo) << RequestLogText(tag, request);
}

}  // namespace utils
