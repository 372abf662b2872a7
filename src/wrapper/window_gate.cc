#include "src/wrapper/window_gate.h"

#include "ui/window_base.h"

namespace wrapper {

void WindowGate::Open(ui::WindowHandle handle) {
  {
    std::lock_guard lock(mutex_);
    handle_ = handle;
    open_ = true;
  }
  changed_.notify_all();
}

void WindowGate::Shut() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  changed_.notify_all();
}

bool WindowGate::PostWhenReady(uint32_t message, intptr_t lparam) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return open_ || shut_; });
  if (shut_) return false;
  // Posting under the lock: Shut (from the window's destructor) cannot pass a post under way.
  return ui::PostMessage(handle_, message, 0, lparam);
}

}  // namespace wrapper
