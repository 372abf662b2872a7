// The folder one diagnosis is collected in, and the bounds of the collection: however large the
// product's logs or however many of them, a diagnosis copies a bounded amount in a bounded time
// and its archive still goes out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/clock.h"
#include "platform/files/no_link_folder.h"

namespace diagnosis {

struct CollectionLimits {
  uint64_t file_bytes = 32ull << 20;    // a longer log gives its last 32 MiB
  uint64_t total_bytes = 256ull << 20;  // all the copies together
  size_t files = 5000;                  // copies in all
  size_t tree_entries = 100000;         // entries looked at below one log folder
  int tree_depth = 16;                  // folder levels looked into below one log folder
  std::chrono::seconds time{120};       // copying stops this long after the collection began
};

class DiagnosisFolder {
 public:
  // `cancelled` (may be null) ends the collection early when it turns true.
  DiagnosisFolder(platform::NoLinkFolder folder, const CollectionLimits& limits, const std::atomic<bool>* cancelled);

  const platform::NoLinkFolder& folder() const { return folder_; }
  const CollectionLimits& limits() const { return limits_; }

  // Copies the plain file `name` of `source` in as `target_name`, never over what is there already
  // (the first copy of a name stays); a file longer than the bounds allow gives its last bytes.
  // Nothing once the collection is closed.
  void CopyIn(const platform::NoLinkFolder& source, const std::string& name, const std::string& target_name);
  // A bound is reached, the time is up or the diagnosis is cancelled: nothing more is copied.
  bool Closed();

 private:
  platform::NoLinkFolder folder_;
  const CollectionLimits limits_;
  const std::atomic<bool>* cancelled_;
  const base::Clock::TimePoint deadline_;
  size_t files_ = 0;
  uint64_t bytes_ = 0;
  bool closed_ = false;
};

}  // namespace diagnosis
