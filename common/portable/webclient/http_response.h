// The result of every web call of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace web_client {

// The most of one answer kept in memory: its header lines and its body, each. Service answers are
// a few kilobytes; a transfer that would keep more ends with an error and drops the body.
inline constexpr size_t kMaxAnswerBytes = size_t{4} << 20;

struct HttpResponse {
  std::string body;     // as received; empty for downloads into a file and for uploads
  std::string header;   // every response header line with its line end, in arrival order
  int32_t http_code = 0;   // status of the last response; 0 when none came
  int32_t error_code = 0;  // the transfer's result (0 = success), or errno when a download's file won't open
};

// A failed transfer or an error status: how downloads, uploads and the request monitor judge.
inline bool IsTransferFailure(const HttpResponse& response) {
  return response.http_code > 399 || response.error_code != 0;
}

// How the JSON queries judge: a transfer failure, or an answer without a body.
inline bool FailsResponseCheck(const HttpResponse& response) {
  return IsTransferFailure(response) || response.body.empty();
}

}  // namespace web_client
