/*
 * Messages to windows become tasks queued on the owning window's UI thread through window_table.
 * Each task finds its window again when it runs, so a window closed meanwhile is skipped.
 * PostMessage tries this process's windows first and then PostRemote, but only for a parameterless
 * message.
 */
#include "ui/post_message.h"

#include <optional>

#include "ui/window_base.h"
#include "ui/window_core.h"
#include "ui/window_handles.h"
#include "ui/window_registry.h"
#include "ui/window_table.h"

namespace ui {

namespace {

Task MessageTask(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Task task;
  task.run = [window, message, wparam, lparam] {
    WindowCore* core = window_table::FindOnThisThread(window);
    if (core == nullptr) return;
    // The bring-to-front message is handled here, showing and raising the window, and never
    // reaches the window's own handler.
    if (message == kBringToFrontMessage) {
      core->Show(true);
      core->BringToFront();
      return;
    }
    bool handled = false;
    core->window().HandleCustomMessage(message, wparam, lparam, handled);
  };
  // The message fields are kept on the task beside the closure, where the queue can see them, for
  // instance to merge a repeated message from another process while one still waits.
  task.message_window = window;
  task.message = message;
  task.wparam = wparam;
  task.lparam = lparam;
  return task;
}

}  // namespace

bool PostLocalMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return window_table::Post(window, MessageTask(window, message, wparam, lparam));
}

bool PostFromAnotherProcess(WindowHandle window, uint32_t message) {
  Task task = MessageTask(window, message, 0, 0);
  task.from_another_process = true;
  return window_table::Post(window, std::move(task));
}

bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Handle 0 is never a window.
  if (window == 0) return false;
  if (PostLocalMessage(window, message, wparam, lparam)) return true;
  // Another process's window takes no parameters: they could only be this process's addresses.
  if (wparam != 0 || lparam != 0) return false;
  return PostRemote(window, message);
}

bool BringWindowToFront(std::string_view class_name) {
  // No registered window of that class means nothing is posted.
  const std::optional<WindowHandle> window = WindowRegistry::Instance().FindByClass(class_name);
  if (!window) return false;
  return PostMessage(*window, kBringToFrontMessage);
}

}  // namespace ui
