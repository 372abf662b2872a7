// The handshake between the installer window and the threads that post to it: a thread that has
// something for the window waits until the window has been made, then posts; once the window has
// gone, waiting ends and nothing is posted. The threads share the gate, never the window, so a
// thread that outlives the window touches nothing freed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ui/driver.h"

namespace wrapper {

class WindowGate {
 public:
  // The window is made (its InitWindow has run): posts go to `handle` from now on.
  void Open(ui::WindowHandle handle);
  // The window is gone: waiters give up, later posts fail.
  void Shut();
  // Waits until the gate is open or shut, then posts. False when it was shut or the post failed:
  // whatever `lparam` hands over is then still the caller's.
  bool PostWhenReady(uint32_t message, intptr_t lparam = 0);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  ui::WindowHandle handle_ = 0;  // under mutex_
  bool open_ = false;            // under mutex_
  bool shut_ = false;            // under mutex_
};

}  // namespace wrapper
