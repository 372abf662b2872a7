// Faults of the package host, asked for through the control interface. A rule matches by path
// ("*" for every path), method and the start of the requested range, for its next `times` requests
// (-1: every one until the rules are cleared). The first matching rule of a request is used up.
//
//   {"path": "/pkg/big.bin", "method": "HEAD", "status": 404}
//   {"path": "/pkg/big.bin", "range_start": 10485760, "times": 2, "reset_after": 65536}
//   {"path": "*", "rate": 20000000}
//   {"path": "/pkg/big.bin", "ignore_range": true}
//   {"path": "/pkg/big.bin", "stall_after": 65536, "stall_ms": 40000}
//   {"path": "/pkg/big.bin", "method": "GET", "delay_ms": 3000}
//   {"path": "/pkg/big.bin", "change_content": true}
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devserver {

struct PackageFault {
  std::string path = "*";
  std::string method;        // "HEAD" or "GET"; empty: both
  int64_t range_start = -1;  // -1: any request, with or without a range
  int remaining = -1;
  std::optional<int> status;     // answer this status, with a short body for a GET
  int64_t reset_after = -1;      // drop the connection after this many body bytes
  bool ignore_range = false;     // 200 and the whole file, chunked, whatever the Range
  bool no_length = false;        // chunked: no Content-Length
  bool zero_length = false;      // Content-Length 0 and no body
  bool no_ranges = false;        // Accept-Ranges: none
  int64_t rate = 0;              // bytes per second for the answer's body; 0: no cap
  int64_t stall_after = -1;      // send nothing more after this many body bytes, for `stall_ms`
  int64_t stall_ms = -1;         // how long the stall holds; -1: until the host stops
  int64_t delay_ms = 0;          // wait this long before the answer's headers
  bool change_content = false;   // every body byte altered, the length kept
};

class PackageFaults {
 public:
  // False with `error` set when the rule's form is wrong.
  bool Add(const nlohmann::json& rule, std::string* error);
  void Clear();
  // The first rule matching the request, with one of its requests used up; a rule with no limit
  // stays. No match: a rule that changes nothing.
  PackageFault Take(const std::string& path, const std::string& method, int64_t range_start);

 private:
  std::mutex mutex_;
  std::deque<PackageFault> rules_;
};

}  // namespace devserver
