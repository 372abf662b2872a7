/*
 * Holds pure helpers for the percent and overall byte figures, a mutex-guarded high-water mark,
 * and a lock-free throttle. The throttle is keyed on one static timestamp shared by every caller
 * in the process.
 */
#include "src/impl/download_progress.h"

#include <atomic>
#include <chrono>

#include "base/clock.h"

namespace impl {

namespace {

constexpr double kMaxShownWithBonus = 98;
constexpr int64_t kPublishGap100ns = 500 * 10000;

int64_t WallNow100ns() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  return std::chrono::duration_cast<Ticks>(base::CurrentClock().WallNow().time_since_epoch()).count();
}

}  // namespace

double ShownPercent(double stall_bonus, double percent) {
  // Bonus 5 with percent 90 shows 95; with percent 95 the sum of 100 passes 98, so 95 is shown
  // without the bonus.
  return stall_bonus + percent <= kMaxShownWithBonus ? stall_bonus + percent : percent;
}

OverallProgress ComputeOverallProgress(double percent, uint64_t size, uint64_t finished, uint64_t total) {
  // 50 percent of a 200-byte package after 100 finished bytes gives 200 bytes, a fraction of 0.5
  // out of 400.
  const double bytes = percent / 100 * static_cast<double>(size) + static_cast<double>(finished);
  return {.bytes = static_cast<uint64_t>(bytes), .fraction = total == 0 ? 1.0 : bytes / static_cast<double>(total)};
}

OverallProgress HighestProgress::Raise(OverallProgress progress) {
  std::lock_guard lock(mutex_);
  if (progress.fraction > highest_.fraction ||
      (progress.fraction == highest_.fraction && progress.bytes > highest_.bytes)) {
    highest_ = progress;
  }
  return highest_;
}

bool TakeProgressPublishTurn() {
  static std::atomic<int64_t> last_published{WallNow100ns()};
  const int64_t now = WallNow100ns();
  int64_t last = last_published.load();
  // A wall clock set back would otherwise hold every figure until it caught up.
  while (now - last >= kPublishGap100ns || now < last) {
    // A failed exchange reloads last; if another thread has just published, the gap test then
    // fails and this call returns false.
    if (last_published.compare_exchange_weak(last, now)) return true;
  }
  return false;
}

}  // namespace impl
