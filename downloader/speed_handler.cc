#include "downloader/speed_handler.h"

namespace shuttle {

SpeedHandler::SpeedHandler(int64_t total_at_start, const Options& options, std::shared_ptr<SliceManager> slice_manager)
    : last_total_(total_at_start),
      options_(options),
      slice_manager_(std::move(slice_manager)),
      thread_(options, 1000, [this] { turn(); }) {}

void SpeedHandler::turn() {
  const int64_t held = slice_manager_->total_downloaded();
  // A total that went down means a slice's data were discarded: nothing to report this second.
  if (held < last_total_) return;
  if (options_.speed_functor) options_.speed_functor(held - last_total_);
  last_total_ = held;
}

}  // namespace shuttle
