// Reports, about once a second on a thread of its own, the bytes a run gained in that second.
// Made once the first slices have started; ends when the run's stop event (or the caller's) is set,
// without a further report. Its destruction waits for the thread.
#pragma once

#include <cstdint>
#include <memory>

#include "downloader/options.h"
#include "downloader/report_thread.h"
#include "downloader/slice_manager.h"

namespace shuttle {

class SpeedHandler {
 public:
  // `total_at_start`: the bytes held when the handler is made; only bytes beyond them count.
  SpeedHandler(int64_t total_at_start, const Options& options, std::shared_ptr<SliceManager> slice_manager);
  virtual ~SpeedHandler() = default;

 private:
  void turn();

  int64_t last_total_;
  const Options& options_;
  const std::shared_ptr<SliceManager> slice_manager_;
  ReportThread thread_;  // last: it runs turn() on the members above
};

}  // namespace shuttle
