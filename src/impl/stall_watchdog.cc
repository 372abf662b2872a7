/*
 * Counts consecutive zero-speed reports and turns long runs of them into a progress bonus, a pause
 * and resume, or a stop.
 */
#include "src/impl/stall_watchdog.h"

#include <chrono>

#include "base/clock.h"
#include "base/log.h"

namespace impl {

namespace {

constexpr int32_t kTicksPerBonus = 5;
constexpr int32_t kTicksBeforeResume = 30;
constexpr int32_t kResumesBeforeRestart = 3;

}  // namespace

bool StallWatchdog::OnSpeed(uint64_t speed, std::atomic<double>& bonus, PackageDownloader& downloader) {
  // Counting starts only at the second zero in a row. For reports 100, 0, 0, the first zero sees a
  // last speed of 100 and resets; the second counts 1.
  if (speed != 0 || last_speed_ != 0) {
    zero_speed_ticks_ = 0;
    last_speed_ = speed;
    return false;
  }
  ++zero_speed_ticks_;
  if (zero_speed_ticks_ % kTicksPerBonus == 0) {
    double seen = bonus.load();
    // A compare-exchange loop adds 1.0, since the bonus is shared with other threads by reference.
    while (!bonus.compare_exchange_weak(seen, seen + 1.0)) {
    }
  }
  if (zero_speed_ticks_ <= kTicksBeforeResume) {
    last_speed_ = speed;
    return false;
  }
  ++resume_count_;
  zero_speed_ticks_ = 0;
  last_speed_ = speed;
  // Resumes 1 to 3 pause for a second, and the fourth run of 31 zeros stops the downloader and
  // starts the count again.
  if (resume_count_ > kResumesBeforeRestart) {
    TLOG("restart shuttle");
    downloader.Stop();
    resume_count_ = 0;
    return true;
  }
  TLOG("resume shuttle {} times", resume_count_);
  downloader.Pause();
  base::CurrentClock().SleepFor(std::chrono::seconds(1));
  downloader.Resume();
  return false;
}

StallWatchdog& ProcessStallWatchdog() {
  static StallWatchdog watchdog;
  return watchdog;
}

}  // namespace impl
