// The downloader's log: printf-style texts handed whole to the option block's log function (they
// carry their own "\n"); dropped when there is none.
#pragma once

#include "downloader/options.h"

namespace shuttle {

void log_output(const LogFunctor& log_functor, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace shuttle
