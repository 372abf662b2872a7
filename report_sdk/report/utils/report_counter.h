// The per-executable report counter of the client's settings file, handed out from blocks: the file
// holds the highest value reserved so far, written (and synced) once per block rather than once per
// event. A process that ends before it has used its block leaves a gap; the next one starts above
// the mark, so after a crash values skip ahead but never repeat. Processes sharing the file reserve
// one at a time and read the file afresh, so they never hand out the same value either.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/core/wide_text.h"
#include "platform/objects/named_mutex.h"

namespace utils {

class ReportCounter {
 public:
  // `file` empty: the counter lives in memory only. `lock_name` names the mutex that serialises the
  // reservations of the processes sharing the file.
  ReportCounter(platform::WString file, platform::WString section, platform::WStringView lock_name, int64_t block);
  ReportCounter(const ReportCounter&) = delete;
  ReportCounter& operator=(const ReportCounter&) = delete;

  // The next value: 1 for the first under a file that has none.
  int64_t Next();

 private:
  // Moves the mark a block past both the file's value and the last value handed out. A write that
  // fails leaves the mark where it was: the next call tries again.
  void Reserve();

  const platform::WString file_;
  const platform::WString section_;
  const int64_t block_;
  platform::NamedMutex file_lock_;
  std::mutex lock_;
  int64_t last_ = 0;      // the last value handed out
  int64_t reserved_ = 0;  // the mark this process wrote
};

}  // namespace utils
