// The headless windows' clock: it stands still until a test moves it, and every timer that falls due
// on the way runs on its window's UI thread, in time order.
#pragma once

#include <chrono>
#include <cstdint>

#include "ui/timer_set.h"

namespace ui::virtual_clock {

int64_t NowMs();
TimerSet& Timers();
// How many times one timer runs at most in one move of the clock; the periods past that are dropped,
// as a thread too busy for its timers drops them on a display.
inline constexpr int kMaxRunsPerAdvance = 100;

// Moves the clock on by `by`, never past kLatestTimerTimeMs: there it stays. False when a window's UI
// thread did not take its timer in time.
bool Advance(std::chrono::milliseconds by);

}  // namespace ui::virtual_clock
