// The request monitor: every web request of the system is watched from its start and reported
// once, when it ends, as one "cgi_monitor" event through the reporting door.
//
//   web_client::CgiMonitor monitor(url, body);
//   ... the transfer ...
//   monitor.Report(response);
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/report.h"
#include "common/portable/webclient/http_response.h"

namespace web_client {

class CgiMonitor {
 public:
  // A download: method "Download", body "null".
  explicit CgiMonitor(std::string url);
  // A POST (an upload too): method "Post" with its body.
  CgiMonitor(std::string url, std::string body);

  // Sends the event: a failure (IsTransferFailure) also carries the request body and the whole
  // response. Once per record, after the transfer's handle is gone.
  void Report(const HttpResponse& response);

 private:
  // The six keys of every event; takes the next request number.
  base::ReportParams SuccessParams();
  base::ReportParams FailureParams(const HttpResponse& response);

  // Elapsed time is measured on the steady clock: a step of the system clock during the request
  // must not make it negative.
  std::chrono::steady_clock::time_point started_;
  std::string url_;
  const char* method_;
  std::string body_;
};

}  // namespace web_client
