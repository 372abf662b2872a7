/*
 * Either signal alone ends a run; the caller's is optional.
 */
#include "downloader/options.h"

namespace shuttle {

bool StopRequested(const Options& options) {
  return options.stop_event.test() || (options.user_stop_event && options.user_stop_event->test());
}

}  // namespace shuttle
