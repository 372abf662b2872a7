// The measured side of the window benchmark: one process that makes the message box (on the display
// or headless) and reports, one "key value" line each, when it started, when the window was made,
// when its first headless frame was drawn, the card's redraw times and its peak memory.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The monotonic clock in nanoseconds, shared by the processes of the benchmark.
int64_t MonotonicNs();

// Runs the child; `on_display` makes it wait on screen for `display_ms` before it closes. With
// `installer` the window is the installer window's skin (no card redraws then).
int RunChild(bool on_display, const std::string& zip_path, int display_ms, bool installer = false);

// Where the box stands on the screen.
inline constexpr int kBoxX = 100;
inline constexpr int kBoxY = 100;

}  // namespace bench
