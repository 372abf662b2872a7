// Faults the control interface asks for: per path, a delay before answering and/or an answer of
// its own (an error status, a malformed body), for the next N requests or for every request.
//
//   {"path": "/v3/pczqv_get_install_source", "times": 3, "status": 503}
//   {"path": "/v3/pczqv_get_install_source", "body": "<html>oops</html>", "content_type": "text/html"}
//   {"path": "*", "delay_ms": 3000, "times": 1}
//   {"path": "/v3/vezk_client_update", "status": 503, "unless_user_agent": "velmora_install"}
//   {"path": "/v3/vezk_client_update", "size": 524288000}          a body of 500 MB
//   {"path": "/v3/vezk_recall", "body": "{}", "size": 200, "rate": 2} 2 bytes a second
//   {"path": "/v3/vezk_recall", "header_bytes": 5242880}           5 MB of header lines
//   {"path": "/files/pic.png", "chunked": true}                      a body that never ends
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devserver {

struct FaultRule {
  std::string path;       // the request path, or "*" for every path
  int remaining = -1;     // requests left to fault; -1: every request until the plan is cleared
  int delay_ms = 0;
  std::optional<int> status;        // the answer's status (200 when only a body is given)
  std::optional<std::string> body;  // the answer's body (empty when only a status is given)
  std::optional<int64_t> size;      // the body repeated (or "x" repeated) to exactly this length
  int64_t rate = 0;                 // body bytes a second; 0: as fast as the connection takes them
  int64_t header_bytes = 0;         // at least this many bytes of made-up header lines
  bool chunked = false;             // the body chunked, without a length; endless without a size
  std::string content_type = "application/json";
  std::optional<std::string> unless_user_agent;  // requests with exactly this User-Agent pass untouched

  bool Answers() const { return status || body || size || rate > 0 || header_bytes > 0 || chunked; }
};

class FaultPlan {
 public:
  // Adds a rule from its JSON form; false with `error` set when the form is wrong.
  bool Add(const nlohmann::json& rule, std::string* error);
  void Clear();
  // The first rule for the request, using up one of its requests.
  std::optional<FaultRule> Take(const std::string& path, const std::string& user_agent);
  // Sleeps the delay; returns early, with false, once Stop() was called.
  bool Delay(std::chrono::milliseconds delay);
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable stopped_signal_;
  bool stopped_ = false;
  std::deque<FaultRule> rules_;
};

}  // namespace devserver
