// Posting to a window of this process only.
#pragma once

#include <cstdint>

#include "ui/driver.h"

namespace ui {

// Queues the message on the window's UI thread; false when no window of this process has the handle.
bool PostLocalMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// The same for a parameterless message that another process posted; while the same message from
// another process still waits for the window, the two are one (UiQueue::Push).
bool PostFromAnotherProcess(WindowHandle window, uint32_t message);

}  // namespace ui
