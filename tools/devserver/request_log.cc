/*
 * Keeps the last 1000 answered requests with rising sequence numbers, plus a count of requests
 * still being handled. Everything is under one mutex, so listener threads can call it at the same
 * time. Route wrappers call Begin when a request arrives and Add once it is answered. ToJson takes
 * a snapshot of both for the statistics answer.
 */
#include "tools/devserver/request_log.h"

#include <nlohmann/json.hpp>

#include "tools/devserver/digests.h"

namespace devserver {

void RequestLog::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++in_progress_;
}

void RequestLog::Add(RequestRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count stops at zero, so an Add without a matching Begin cannot wrap the unsigned counter.
  if (in_progress_ > 0) --in_progress_;
  // Sequence numbers keep rising across eviction and Clear, so a reader can tell new records from
  // old. After 1001 adds, the oldest kept seq is 2.
  records_.emplace_back(next_seq_++, std::move(record));
  if (records_.size() > kKept) records_.pop_front();
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the records go: in_progress_ and next_seq_ keep their values.
  records_.clear();
}

nlohmann::json RequestLog::ToJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json requests = nlohmann::json::array();
  for (const auto& [seq, record] : records_) {
    requests.push_back({{"seq", seq},
                        {"listener", record.listener},
                        {"method", record.method},
                        {"path", record.path},
                        {"query", record.query},
                        {"headers", record.headers},
                        {"body", record.body},
                        {"body_size", record.body.size()},
                        {"body_sha256", Sha256Hex(record.body)},
                        {"verdict", record.verdict},
                        {"status", record.status},
                        {"parts", record.parts}});
  }
  return {{"in_progress", in_progress_}, {"requests", std::move(requests)}};
}

}  // namespace devserver
