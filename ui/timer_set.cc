/*
 * Keeps timers keyed by window, control and id in one map under one mutex. Callers set them, ask
 * Next for the earliest, then re-arm it with TakeDue or SkipMissed. A running order number breaks
 * ties between equal due times.
 */
#include "ui/timer_set.h"

#include <algorithm>

namespace ui {

void TimerSet::Set(const TimerKey& key, int64_t now_ms, uint32_t period_ms) {
  // A period of 0 becomes 10 ms. Setting an existing key replaces its entry, which restarts it.
  const uint32_t period = std::max(period_ms, kMinimumTimerPeriodMs);
  std::lock_guard lock(mutex_);
  timers_[key] = {now_ms + period, next_order_++, period};
}

bool TimerSet::Kill(const TimerKey& key) {
  std::lock_guard lock(mutex_);
  return timers_.erase(key) > 0;
}

void TimerSet::KillWindow(WindowHandle window) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [window](const auto& timer) { return timer.first.window == window; });
}

std::optional<std::pair<int64_t, TimerKey>> TimerSet::Next() const {
  std::lock_guard lock(mutex_);
  const std::pair<const TimerKey, Entry>* first = nullptr;
  for (const auto& timer : timers_) {
    // A linear scan for the smallest due time, then the smallest order.
    if (first == nullptr || std::tie(timer.second.due, timer.second.order) < std::tie(first->second.due, first->second.order)) {
      first = &timer;
    }
  }
  if (first == nullptr) return std::nullopt;
  return std::make_pair(first->second.due, first->first);
}

bool TimerSet::TakeDue(const TimerKey& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = timers_.find(key);
  if (it == timers_.end() || it->second.due > now_ms) return false;
  Entry& entry = it->second;
  entry.due += entry.period;
  // For example, due 100, period 10, now 135: catching up gives 110, which fires again at once;
  // otherwise the timer is next due at 145.
  if (!catch_up_ && entry.due <= now_ms) entry.due = now_ms + entry.period;
  entry.order = next_order_++;
  return true;
}

void TimerSet::SkipMissed(const TimerKey& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = timers_.find(key);
  if (it == timers_.end() || it->second.due > now_ms) return;
  Entry& entry = it->second;
  // Counted, not stepped: a far move of the clock costs no more than a near one.
  entry.due += ((now_ms - entry.due) / entry.period + 1) * entry.period;
  entry.order = next_order_++;
}

}  // namespace ui
