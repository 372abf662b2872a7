// Reports, about twice a second on a thread of its own, the resource's size (-1 when unknown) and
// the bytes a run holds. Made once the first slices have started; ends when the run's stop event
// (or the caller's) is set, without a final report. Its destruction waits for the thread.
#pragma once

#include <memory>

#include "downloader/options.h"
#include "downloader/report_thread.h"
#include "downloader/slice_manager.h"

namespace shuttle {

class ProgressHandler {
 public:
  ProgressHandler(const Options& options, std::shared_ptr<SliceManager> slice_manager);
  virtual ~ProgressHandler() = default;

 private:
  void turn();

  const Options& options_;
  const std::shared_ptr<SliceManager> slice_manager_;
  ReportThread thread_;  // last: it runs turn() on the members above
};

}  // namespace shuttle
