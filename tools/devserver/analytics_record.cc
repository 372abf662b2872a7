/*
 * Counts what the analytics endpoint sees and appends one JSON line per received event to the
 * events file. Open and Close bracket each connection. TimedOut, Oversize and Undecodable count
 * requests that went no further. Received counts replies and writes the event lines. All counters
 * share one mutex, so ToJson's snapshot is consistent.
 */
#include "tools/devserver/analytics_record.h"

#include <chrono>
#include <optional>
#include <nlohmann/json.hpp>

#include "platform/files/append_file.h"

namespace devserver {
namespace {

using nlohmann::json;

// Gives the value of the first parameter with this key; nullopt when there is none.
std::optional<std::string> ParamOf(const signet_standin::DecodedEvent& event, const std::string& key) {
  for (const auto& [name, value] : event.params) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// A number when the text is one (as the client writes its counters), else the text itself.
json CounterValue(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  // Up to 18 digits always fits in an int64, so stoll cannot overflow. For example, "42" becomes
  // 42, "007" becomes 7, "-3" and a 19-digit text stay text, and "" stays "".
  const bool decimal = !text->empty() && text->size() <= 18 &&
                       text->find_first_not_of("0123456789") == std::string::npos;
  if (decimal) return std::stoll(*text);
  return *text;
}

}  // namespace

json AnalyticsEventLine(const signet_standin::DecodedRequest& request, const signet_standin::DecodedEvent& event,
                        uint64_t connection, size_t frame_size, AnalyticsMode reply, int64_t received_ms) {
  json params = json::object();
  // A repeated key keeps its last value here, while ParamOf returns the first.
  for (const auto& [key, value] : event.params) params[key] = value;
  const std::optional<std::string> log_id = ParamOf(event, "log_id");
  return {{"received_ms", received_ms},
          {"connection", connection},
          {"frame_size", frame_size},
          {"app_key", request.app_key},
          {"sdk_version", request.sdk_version},
          {"event_code", event.event_code},
          {"event_time", event.event_time},
          {"log_id", log_id ? json(*log_id) : json(nullptr)},
          {"seq", CounterValue(ParamOf(event, "seq"))},
          {"report_count", CounterValue(ParamOf(event, "report_count"))},
          {"params", std::move(params)},
          {"reply", AnalyticsModeName(reply)}};
}

// Returns successive ids. connections_ counts every connection ever opened; in_progress_ counts
// the ones still open.
uint64_t AnalyticsRecord::Open() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++connections_;
  ++in_progress_;
  return next_connection_++;
}

void AnalyticsRecord::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The guard keeps the count from going below zero on an unmatched Close.
  if (in_progress_ > 0) --in_progress_;
}

void AnalyticsRecord::TimedOut() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++timeouts_;
}

void AnalyticsRecord::Oversize() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++oversize_;
}

void AnalyticsRecord::Undecodable(const std::string& reason) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++undecodable_;
  last_undecodable_ = reason;
}

bool AnalyticsRecord::Received(uint64_t connection, const signet_standin::DecodedRequest& request,
                               size_t frame_size, AnalyticsMode reply) {
  // Read once, before the lock, so every event of one request shares one received_ms.
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  std::lock_guard<std::mutex> hold(mutex_);
  ++requests_;
  // Replies are keyed by mode name, for example "ok" or "reset".
  ++replies_[AnalyticsModeName(reply)];
  bool written = true;
  for (const signet_standin::DecodedEvent& event : request.events) {
    const json line = AnalyticsEventLine(request, event, connection, frame_size, reply, now_ms);
    ++events_;
    // An event whose log_id was seen before counts as a duplicate. The seen set grows until Clear.
    // Events without a log_id are never counted as duplicates.
    if (line["log_id"].is_string() && !log_ids_.insert(line["log_id"].get<std::string>()).second) ++duplicates_;
    // Parameter values are the client's bytes; any that are not UTF-8 show as replacement characters.
    if (!platform::AppendToHostFile(events_file_, line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n")) {
      // A failed line is counted and the remaining lines are still tried; the result is false if
      // any line failed.
      ++write_errors_;
      written = false;
    }
  }
  return written;
}

void AnalyticsRecord::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  // in_progress_ and next_connection_ are left alone, so connections that are still open stay
  // counted and ids keep rising.
  connections_ = requests_ = events_ = duplicates_ = timeouts_ = oversize_ = undecodable_ = write_errors_ = 0;
  last_undecodable_.clear();
  log_ids_.clear();
  replies_.clear();
}

json AnalyticsRecord::ToJson() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // "unique_log_ids" is the size of the seen set, not a separate counter.
  return {{"connections", connections_},
          {"in_progress", in_progress_},
          {"requests", requests_},
          {"events", events_},
          {"unique_log_ids", log_ids_.size()},
          {"duplicates", duplicates_},
          {"timeouts", timeouts_},
          {"oversize", oversize_},
          {"undecodable", undecodable_},
          {"last_undecodable", last_undecodable_},
          {"write_errors", write_errors_},
          {"replies", replies_},
          {"events_file", events_file_.string()}};
}

}  // namespace devserver
