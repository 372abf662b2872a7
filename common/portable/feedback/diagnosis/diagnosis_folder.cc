/*
 * Collects files into one diagnosis folder under limits. Each CopyIn first asks Closed, which
 * latches once the file count, byte total, cancel flag or deadline (set at construction from
 * limits.time) is reached.
 */
#include "common/portable/feedback/diagnosis/diagnosis_folder.h"

#include <algorithm>

namespace diagnosis {

DiagnosisFolder::DiagnosisFolder(platform::NoLinkFolder folder, const CollectionLimits& limits,
                                 const std::atomic<bool>* cancelled)
    : folder_(std::move(folder)),
      limits_(limits),
      cancelled_(cancelled),
      deadline_(base::CurrentClock().DeadlineAfter(limits.time)) {}

bool DiagnosisFolder::Closed() {
  if (!closed_) {
    closed_ = files_ >= limits_.files || bytes_ >= limits_.total_bytes || (cancelled_ && cancelled_->load()) ||
              base::CurrentClock().Now() >= deadline_;
  }
  return closed_;
}

void DiagnosisFolder::CopyIn(const platform::NoLinkFolder& source, const std::string& name,
                             const std::string& target_name) {
  if (Closed()) return;
  // Closed being false means bytes_ is below total_bytes, so this cannot wrap. Example: total 100
  // MiB, 90 MiB used and file_bytes 20 MiB give room 10 MiB.
  const uint64_t room = std::min(limits_.file_bytes, limits_.total_bytes - bytes_);
  // A copy that fails (the name is taken, the file went away, it is no plain file) is skipped.
  platform::Result<uint64_t> copied = source.CopyFileTail(name, folder_, target_name, room);
  if (!copied.ok()) return;
  // Only successful copies count toward the file and byte limits.
  ++files_;
  bytes_ += *copied;
}

}  // namespace diagnosis
