// The process's live windows by handle: what posting, the driver and the virtual clock use to reach
// a window's UI thread from any thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/driver.h"
#include "ui/ui_thread.h"

namespace ui {

class WindowCore;

namespace window_table {

void Add(WindowHandle handle, WindowCore* window, std::shared_ptr<UiQueue> queue, const WindowSummary& summary);
// From here on posts to the handle fail.
void Remove(WindowHandle handle);
// Queues `task` on the window's UI thread; false when no live window has the handle. The check and
// the queueing are one step, so nothing lands after the window's removal.
bool Post(WindowHandle handle, Task task);
std::shared_ptr<UiQueue> QueueOf(WindowHandle handle);
// The window when it lives and belongs to the calling thread; null otherwise.
WindowCore* FindOnThisThread(WindowHandle handle);
void UpdateSummary(WindowHandle handle, const std::function<void(WindowSummary&)>& change);
// In creation order.
std::vector<WindowSummary> Summaries();

}  // namespace window_table
}  // namespace ui
