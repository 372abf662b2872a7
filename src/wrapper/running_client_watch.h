// After the install-app hand-off the store installs the app on its own; the window waits until the
// store's client has gone and then shows its completion. The wait holds nothing of the window: it
// ends by calling `on_gone`, which posts to the window's handle, and a post to a window that has
// gone does nothing.
#pragma once

#include <functional>

namespace wrapper {

// Whether the store's client "Tessaro.exe" runs (false also when the processes cannot be read).
bool IsClientRunning();

// Waits 5 s; then, every 5 s, looks whether the client runs (`client_running`) and calls `on_gone`
// once it does not. The looks keep to their times on the base clock, however long one takes.
void FindRunningClient(const std::function<void()>& on_gone,
                       const std::function<bool()>& client_running = IsClientRunning);

// FindRunningClient on a detached thread of its own. False when no thread could be started.
bool StartFindRunningClient(std::function<void()> on_gone);

}  // namespace wrapper
