// The thread behind the speed and progress reports: one turn every `period_ms`, waiting on the run's
// stop event, until that event (or the caller's stop event) is set; no turn follows the stop.
// Destruction waits for the thread.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "downloader/options.h"

namespace shuttle {

class ReportThread {
 public:
  ReportThread(const Options& options, int64_t period_ms, std::function<void()> turn);
  ~ReportThread();
  ReportThread(const ReportThread&) = delete;
  ReportThread& operator=(const ReportThread&) = delete;

 private:
  std::thread thread_;
};

}  // namespace shuttle
