// What the package host served: one record per request (method, path, Range header, status, body
// bytes sent, the client's port standing for its connection), the connections seen, the most
// answers in progress at once, and the body bytes in all.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace devserver {

class PackageCounters {
 public:
  // A request has come; its record's number.
  uint64_t Begin(const std::string& method, const std::string& path, const std::string& range, int client_port);
  void AddBytes(uint64_t request, int64_t bytes);
  // Its answer has been sent (or given up).
  void End(uint64_t request, int status);
  void Clear();
  // {"requests": [{"seq", "method", "path", "range", "status", "bytes", "port"}...], "connections",
  //  "in_progress", "max_in_progress", "bytes"}
  nlohmann::json ToJson() const;

 private:
  struct Record {
    uint64_t seq;
    std::string method;
    std::string path;
    std::string range;
    int status = 0;
    int64_t bytes = 0;
    int port = 0;
  };
  Record* Find(uint64_t request);

  static constexpr size_t kKept = 10000;
  mutable std::mutex mutex_;
  std::deque<Record> records_;
  std::set<int> ports_;
  uint64_t next_seq_ = 1;
  int64_t in_progress_ = 0;
  int64_t max_in_progress_ = 0;
  int64_t bytes_ = 0;
};

}  // namespace devserver
