// The timers of a clock: real time for a UI thread's windows on screen, or the virtual clock that
// tests move for headless windows. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "ui/driver.h"

namespace ui {

class Control;

struct TimerKey {
  WindowHandle window = 0;
  Control* control = nullptr;
  uint32_t id = 0;
  auto operator<=>(const TimerKey&) const = default;
};

// What a period of 0 (or anything shorter) becomes.
inline constexpr uint32_t kMinimumTimerPeriodMs = 10;
// The latest time a clock of timers may show: any period added to it still fits.
inline constexpr int64_t kLatestTimerTimeMs = INT64_MAX - UINT32_MAX;

class TimerSet {
 public:
  // With `catch_up`, a timer fires once for every period that passed (the virtual clock); without,
  // periods missed while the thread was busy are dropped (real time).
  explicit TimerSet(bool catch_up) : catch_up_(catch_up) {}

  // Starts (or restarts) the timer: first due at now + period.
  void Set(const TimerKey& key, int64_t now_ms, uint32_t period_ms);
  bool Kill(const TimerKey& key);
  void KillWindow(WindowHandle window);
  // The timer due first (ties in the order they were set): its due time and key.
  std::optional<std::pair<int64_t, TimerKey>> Next() const;
  // When the timer exists and is due by `now_ms`: re-arms it for its next period and gives true.
  bool TakeDue(const TimerKey& key, int64_t now_ms);
  // Drops the periods of the timer that fall due by `now_ms`: it is next due at the first of its
  // periods after that.
  void SkipMissed(const TimerKey& key, int64_t now_ms);

 private:
  struct Entry {
    int64_t due = 0;
    uint64_t order = 0;
    uint32_t period = 0;
  };
  const bool catch_up_;
  mutable std::mutex mutex_;
  std::map<TimerKey, Entry> timers_;
  uint64_t next_order_ = 0;
};

}  // namespace ui
