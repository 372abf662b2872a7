// The per-executable report counter of the client's settings file, handed out from blocks: the file
// holds the highest value reserved so far, written (and synced) once per block rather than once per
// event. A process that ends before it has used its block leaves a gap; the next one starts above
// the mark, so after a crash values skip ahead but never repeat. Processes sharing the file reserve
// one at a time and read the file afresh, so they never hand out the same value either.
//
// The next block is reserved ahead, off the reporting thread, once half of the current one is used:
// a report waits for the file only when values run out faster than one write takes. A value is
// handed out only below a mark that is already in the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/wide_text.h"
#include "platform/objects/named_mutex.h"

namespace utils {

class ReportCounter {
 public:
  // Runs a job away from the reporting thread, some time later.
  using Scheduler = std::function<void(std::function<void()> job)>;

  // `file` empty: the counter lives in memory only. `lock_name` names the mutex that serialises the
  // reservations of the processes sharing the file. `schedule` empty: the counter's own helper
  // thread runs the reservations made ahead.
  ReportCounter(platform::WString file, platform::WString section, platform::WStringView lock_name, int64_t block,
                Scheduler schedule = {});
  ~ReportCounter();
  ReportCounter(const ReportCounter&) = delete;
  ReportCounter& operator=(const ReportCounter&) = delete;

  // The next value: 1 for the first under a file that has none.
  int64_t Next();

 private:
  enum class Ahead { kIdle, kScheduled, kWriting };

  // A stretch of values covered by a mark in the file: (after, mark].
  struct Block {
    int64_t after = 0;
    int64_t mark = 0;
  };

  // Under the file's lock: a block above both the file's value and `above`, written to the file.
  // Nothing when the write fails.
  std::optional<Block> Reserve(int64_t above);
  // The job scheduled at half a block: reserves the block after the current one unless the reporting
  // thread has taken the reservation over meanwhile.
  void ReserveAhead();
  // The own helper's loop: a reservation whenever one is scheduled, until the counter closes.
  void RunHelper();

  const platform::WString file_;
  const platform::WString section_;
  const int64_t block_;
  platform::NamedMutex file_lock_;

  std::mutex lock_;
  std::condition_variable written_;  // a reservation ended
  int64_t last_ = 0;                 // the last value handed out
  int64_t limit_ = 0;                // the mark covering the values being handed out
  std::optional<Block> next_;        // reserved ahead, not yet in use
  Ahead ahead_ = Ahead::kIdle;

  const Scheduler schedule_;
  bool closing_ = false;
  std::condition_variable scheduled_;  // for the own helper
  std::thread helper_;
};

}  // namespace utils
