// Reports, about once a second on a thread of its own, the bytes a run gained in that second.
// Made once the first slices have started; ends when the run's stop event (or the caller's) is set,
// without a further report. Its destruction waits for the thread.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "downloader/options.h"
#include "downloader/slice_manager.h"

namespace shuttle {

class SpeedHandler {
 public:
  // `total_at_start`: the bytes held when the handler is made; only bytes beyond them count.
  SpeedHandler(int64_t total_at_start, const Options& options, std::shared_ptr<SliceManager> slice_manager);
  virtual ~SpeedHandler();
  SpeedHandler(const SpeedHandler&) = delete;
  SpeedHandler& operator=(const SpeedHandler&) = delete;

 private:
  void run();

  int64_t last_total_;
  const Options& options_;
  std::shared_ptr<SliceManager> slice_manager_;
  std::thread thread_;
};

}  // namespace shuttle
