// The headless windows' clock: it stands still until a test moves it, and every timer that falls due
// on the way runs on its window's UI thread, in time order.
#pragma once

#include <chrono>
#include <cstdint>

#include "ui/timer_set.h"

namespace ui::virtual_clock {

int64_t NowMs();
TimerSet& Timers();
// Moves the clock on by `by`. False when a window's UI thread did not take its timer in time.
bool Advance(std::chrono::milliseconds by);

}  // namespace ui::virtual_clock
