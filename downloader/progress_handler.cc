/*
 * Gives a report thread a turn that passes the slice manager's size and downloaded total to the
 * progress callback, when one is set.
 */
#include "downloader/progress_handler.h"

namespace shuttle {

ProgressHandler::ProgressHandler(const Options& options, std::shared_ptr<SliceManager> slice_manager)
    : options_(options), slice_manager_(std::move(slice_manager)), thread_(options, 500, [this] { turn(); }) {}

void ProgressHandler::turn() {
  if (options_.progress_functor) {
    options_.progress_functor(slice_manager_->file_size(), slice_manager_->total_downloaded());
  }
}

}  // namespace shuttle
