/*
 * A token bucket under one mutex paces the drop lines: Drop refills by whole kRefill periods, then
 * spends a line or counts the drop as held back. Flush reports any held-back count.
 */
#include "ui/post_drop_log.h"

#include <algorithm>
#include <string>

#include "base/log.h"

namespace ui {

void PostDropLog::Drop(uint32_t uid, uint32_t pid, std::string_view why) {
  std::lock_guard lock(mutex_);
  const base::Clock::TimePoint now = base::CurrentClock().Now();
  if (!refilled_) refilled_ = now;
  // Only whole periods count, and refilled_ advances by just those, so remainders carry over: 7 s
  // after it earns 2 lines and moves it by 6 s.
  const auto earned = (now - *refilled_) / kRefill;
  if (earned > 0) {
    lines_left_ = static_cast<int>(std::min<decltype(earned)>(kBurst, lines_left_ + earned));
    *refilled_ += earned * kRefill;
  }
  if (lines_left_ == 0) {
    ++held_back_;
    return;
  }
  --lines_left_;
  if (held_back_ == 0) {
    TLOG("window post from uid {} pid {} dropped: {}", uid, pid, std::string(why));
  } else {
    TLOG("window post from uid {} pid {} dropped: {} ({} more dropped without a line before it)", uid, pid,
         std::string(why), held_back_);
    held_back_ = 0;
  }
}

void PostDropLog::Flush() {
  std::lock_guard lock(mutex_);
  if (held_back_ == 0) return;
  TLOG("{} more window posts dropped without a line", held_back_);
  held_back_ = 0;
}

}  // namespace ui
