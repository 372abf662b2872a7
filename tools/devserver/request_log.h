// The statistics of the stand-in: one record per request that reached a route, newest last.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace devserver {

struct RequestRecord {
  std::string listener;  // "production" or "test"
  std::string method;
  std::string path;
  nlohmann::json query = nlohmann::json::object();    // parameter -> value
  nlohmann::json headers = nlohmann::json::object();  // lower-case name -> value (a list when repeated)
  std::string body;
  std::string verdict;  // of the signature checks: "ok", the failed check, or "unsigned"
  int status = 0;
  nlohmann::json parts = nlohmann::json::array();  // a multipart body's parts
};

class RequestLog {
 public:
  // A request has reached a route and is not answered yet.
  void Begin();
  // Its record, once it is answered.
  void Add(RequestRecord record);
  void Clear();
  // {"in_progress": N, "requests": [{"seq", "listener", "method", "path", "query", "headers", "body",
  //   "body_size", "body_sha256", "verdict", "status", "parts"}...]}; bodies that are not UTF-8 are
  // shown with replacement characters (the size and digest are of the real bytes).
  nlohmann::json ToJson() const;

 private:
  static constexpr size_t kKept = 1000;
  mutable std::mutex mutex_;
  std::deque<std::pair<uint64_t, RequestRecord>> records_;
  uint64_t next_seq_ = 1;
  uint64_t in_progress_ = 0;
};

}  // namespace devserver
