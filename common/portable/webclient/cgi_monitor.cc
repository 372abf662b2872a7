/*
 * Times one request from its construction and turns the outcome into the parameters of one report.
 * A success gives six keys; a failure gives that set plus the request body and the whole response.
 * Every report takes the next number from a process-wide counter.
 */
#include "common/portable/webclient/cgi_monitor.h"

#include <atomic>

namespace web_client {
namespace {

// The process's request number: the first request reports 1.
std::atomic<uint64_t> request_count{1};

}  // namespace

CgiMonitor::CgiMonitor(std::string url)
    : started_(std::chrono::steady_clock::now()), url_(std::move(url)), method_("Download"), body_("null") {}

CgiMonitor::CgiMonitor(std::string url, std::string body)
    : started_(std::chrono::steady_clock::now()), url_(std::move(url)), method_("Post"), body_(std::move(body)) {}

base::ReportParams CgiMonitor::SuccessParams() {
  // Truncated to whole milliseconds, so 1.9 ms reports 1.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  return {
      {"cgi_request_url", url_},
      {"cgi_request_method", method_},
      {"cgi_request_comsume", std::to_string(static_cast<uint64_t>(elapsed.count()))},
      {"cgi_request_result", "0"},
      {"type", "1"},
      {"count", std::to_string(request_count.fetch_add(1))},
  };
}

base::ReportParams CgiMonitor::FailureParams(const HttpResponse& response) {
  base::ReportParams params = SuccessParams();
  params["cgi_request_result"] = "-1";
  // Moved out, so a monitor carries its body in one report only.
  params["cgi_request_body"] = std::move(body_);
  params["cgi_request_http_code"] = std::to_string(response.http_code);
  params["cgi_request_error_code"] = std::to_string(response.error_code);
  params["cgi_request_response_body"] = response.body;
  params["cgi_request_response_header"] = response.header;
  return params;
}

void CgiMonitor::Report(const HttpResponse& response) {
  // Either branch calls SuccessParams exactly once, so each report takes exactly one request
  // number.
  base::Report("cgi_monitor", IsTransferFailure(response) ? FailureParams(response) : SuccessParams());
}

}  // namespace web_client
