// What the analytics endpoint received: one JSON line per event in the events file (every copy,
// duplicates included, so that loss and repetition can be counted by log_id), and counters.
//
// A line: {"received_ms", "connection", "frame_size", "app_key", "sdk_version", "event_code",
//   "event_time", "log_id", "seq", "report_count", "params": {key: value as sent, escaped},
//   "reply": "ok" or the fault mode that answered}
// "seq" and "report_count" are numbers when their parameter is a decimal number, the text as sent
// otherwise, null when absent; "log_id" is null when absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/devserver/analytics_faults.h"
#include "tools/signet_standin/request_decoder.h"

namespace devserver {

// The events file's name in the machine root.
inline constexpr char kAnalyticsEventsFile[] = "analytics_events.jsonl";

// The line of one event of a request.
nlohmann::json AnalyticsEventLine(const signet_standin::DecodedRequest& request,
                                  const signet_standin::DecodedEvent& event, uint64_t connection,
                                  size_t frame_size, AnalyticsMode reply, int64_t received_ms);

class AnalyticsRecord {
 public:
  explicit AnalyticsRecord(std::filesystem::path events_file) : events_file_(std::move(events_file)) {}

  const std::filesystem::path& events_file() const { return events_file_; }
  // A connection was accepted; its number.
  uint64_t Open();
  // It has been answered (or given up).
  void Close();
  // A request that did not end in time, was longer than a frame can be, or did not decode.
  void TimedOut();
  void Oversize();
  void Undecodable(const std::string& reason);
  // A decoded request and the answer chosen for it: its events' lines are appended to the file.
  // False when the file cannot be written.
  bool Received(uint64_t connection, const signet_standin::DecodedRequest& request, size_t frame_size,
                AnalyticsMode reply);
  // Counters back to zero; the events file is kept.
  void Clear();
  // {"connections", "in_progress", "requests", "events", "unique_log_ids", "duplicates",
  //  "timeouts", "oversize", "undecodable", "last_undecodable", "write_errors",
  //  "replies": {mode: count}, "events_file"}
  nlohmann::json ToJson() const;

 private:
  const std::filesystem::path events_file_;
  mutable std::mutex mutex_;
  uint64_t next_connection_ = 1;
  uint64_t connections_ = 0;
  int64_t in_progress_ = 0;
  uint64_t requests_ = 0;
  uint64_t events_ = 0;
  uint64_t duplicates_ = 0;
  uint64_t timeouts_ = 0;
  uint64_t oversize_ = 0;
  uint64_t undecodable_ = 0;
  uint64_t write_errors_ = 0;
  std::string last_undecodable_;
  std::set<std::string> log_ids_;
  std::map<std::string, uint64_t> replies_;
};

}  // namespace devserver
