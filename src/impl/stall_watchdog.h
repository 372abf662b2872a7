// The watchdog of a download that stalls: fed every speed report, it raises a small bonus on the
// shown progress while nothing arrives, pauses and resumes the downloader after 31 reports of zero
// speed, and asks for a restart at the fourth such stall. Its counters are kept for the whole
// process: they carry over from one package, and one restart, to the next.
#pragma once

#include <atomic>
#include <cstdint>

#include "src/impl/package_downloader.h"

namespace impl {

class StallWatchdog {
 public:
  // One speed report (bytes per second). True when the download is to be restarted: the
  // downloader has been stopped already.
  bool OnSpeed(uint64_t speed, std::atomic<double>& bonus, PackageDownloader& downloader);

 private:
  int32_t zero_speed_ticks_ = 0;
  int32_t resume_count_ = 0;
  uint64_t last_speed_ = 0;
};

// The process's watchdog; only the downloader's speed thread feeds it.
StallWatchdog& ProcessStallWatchdog();

}  // namespace impl
