#include "downloader/progress_handler.h"

namespace shuttle {

ProgressHandler::ProgressHandler(const Options& options, std::shared_ptr<SliceManager> slice_manager)
    : options_(options), slice_manager_(std::move(slice_manager)) {
  if (slice_manager_) thread_ = std::thread([this] { run(); });
}

ProgressHandler::~ProgressHandler() {
  if (thread_.joinable()) thread_.join();
}

void ProgressHandler::run() {
  for (;;) {
    if (options_.stop_event.wait(500)) return;
    if (options_.user_stop_event && options_.user_stop_event->test()) return;
    if (options_.progress_functor) {
      options_.progress_functor(slice_manager_->file_size(), slice_manager_->total_downloaded());
    }
  }
}

}  // namespace shuttle
