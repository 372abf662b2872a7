// Reports, about twice a second on a thread of its own, the resource's size (-1 when unknown) and
// the bytes a run holds. Made once the first slices have started; ends when the run's stop event
// (or the caller's) is set, without a final report. Its destruction waits for the thread.
#pragma once

#include <memory>
#include <thread>

#include "downloader/options.h"
#include "downloader/slice_manager.h"

namespace shuttle {

class ProgressHandler {
 public:
  ProgressHandler(const Options& options, std::shared_ptr<SliceManager> slice_manager);
  virtual ~ProgressHandler();
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;

 private:
  void run();

  const Options& options_;
  std::shared_ptr<SliceManager> slice_manager_;
  std::thread thread_;
};

}  // namespace shuttle
