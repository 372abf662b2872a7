/*
 * Records each package-host request under one mutex. Begin adds a numbered record and counts the
 * answer as in progress; AddBytes and End update that record by its number; ToJson reports
 * everything. Only the newest kKept records are kept, while the byte total and the set of client
 * ports cover every request since the last Clear.
 */
#include "tools/devserver/package_counters.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace devserver {

uint64_t PackageCounters::Begin(const std::string& method, const std::string& path, const std::string& range,
                                int client_port) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t seq = next_seq_++;
  records_.push_back({seq, method, path, range, 0, 0, client_port});
  // Dropping the oldest record keeps the deque bounded. A later AddBytes or End for a dropped
  // record still updates the totals, because Find just returns null.
  if (records_.size() > kKept) records_.pop_front();
  ports_.insert(client_port);
  max_in_progress_ = std::max(max_in_progress_, ++in_progress_);
  return seq;
}

// Searches from the newest end. The caller must already hold mutex_.
PackageCounters::Record* PackageCounters::Find(uint64_t request) {
  for (auto record = records_.rbegin(); record != records_.rend(); ++record) {
    if (record->seq == request) return &*record;
  }
  return nullptr;
}

void PackageCounters::AddBytes(uint64_t request, int64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  bytes_ += bytes;
  if (Record* record = Find(request)) record->bytes += bytes;
}

void PackageCounters::End(uint64_t request, int status) {
  std::lock_guard<std::mutex> hold(mutex_);
  --in_progress_;
  if (Record* record = Find(request)) record->status = status;
}

void PackageCounters::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  records_.clear();
  ports_.clear();
  // Set to the answers still running rather than to zero, so that while those finish,
  // max_in_progress never reads below in_progress.
  max_in_progress_ = in_progress_;
  bytes_ = 0;
}

nlohmann::json PackageCounters::ToJson() const {
  std::lock_guard<std::mutex> hold(mutex_);
  nlohmann::json requests = nlohmann::json::array();
  for (const Record& record : records_) {
    requests.push_back({{"seq", record.seq},
                        {"method", record.method},
                        {"path", record.path},
                        {"range", record.range},
                        {"status", record.status},
                        {"bytes", record.bytes},
                        {"port", record.port}});
  }
  return {{"requests", std::move(requests)},
          {"connections", ports_.size()},
          {"in_progress", in_progress_},
          {"max_in_progress", max_in_progress_},
          {"bytes", bytes_}};
}

}  // namespace devserver
