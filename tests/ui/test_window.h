// A window for the kit's tests: it records what reaches its hooks, and a test can plug behaviour
// into each.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/driver.h"
#include "ui/option.h"
#include "ui/window_base.h"

namespace ui_test {

// One notification as recorded by TestWindow::Notify; `sender` is left empty when the notification
// has no sender, and the defaulted == lets a test compare whole vectors of these at once.
struct Noted {
  std::string type;
  std::string sender;
  uint32_t timer_id = 0;
  bool operator==(const Noted&) const = default;
};

// The three arguments of one custom or discarded message, kept as given so a test can match them
// exactly with ==.
struct Posted {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  bool operator==(const Posted&) const = default;
};

// Each hook override first records its arguments in a public field and then calls the test's
// matching callback, if one is set.
class TestWindow : public ui::WindowBase {
 public:
  explicit TestWindow(std::string skin = "window.xml", std::string class_name = "test_window")
      : skin_(std::move(skin)), class_name_(std::move(class_name)) {}
  // The destructor body runs before any member is destroyed, so the callbacks and records are
  // still alive while the base window is torn down.
  ~TestWindow() override { Destroy(); }

  std::string GetWindowClassName() const override { return class_name_; }
  std::string GetSkinFile() const override { return skin_; }
  // The count is raised before on_init runs, so the callback already sees this init counted.
  void InitWindow() override {
    ++inits;
    if (on_init) on_init();
  }
  void OnClose(int code, bool& handled) override {
    closes.push_back(code);
    if (on_close) on_close(code, handled);
  }
  // The lock covers only the push and is released before on_message runs, so that callback can
  // call Messages() without deadlocking on the non-recursive mutex. Every message is marked
  // handled and answered with 0, whatever the callback does.
  intptr_t HandleCustomMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled) override {
    {
      std::lock_guard lock(mutex);
      messages.push_back({message, wparam, lparam});
    }
    handled = true;
    if (on_message) on_message(message, wparam, lparam);
    return 0;
  }
  void OnDiscardedMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    discarded.push_back({message, wparam, lparam});
    if (on_discarded) on_discarded(message, wparam, lparam);
  }
  // on_notify runs before the base Notify, so a callback can act on a notification (for example
  // kill its timer) before the base class handles it.
  void Notify(ui::Notification& notification) override {
    notes.push_back({notification.type, notification.sender ? notification.sender->name() : "", notification.timer_id});
    if (on_notify) on_notify(notification);
    WindowBase::Notify(notification);
  }
  std::set<uint32_t> AcceptedRemoteMessages() const override { return accepted; }

  // Returns a copy taken under the lock, so the caller can read it while messages keep arriving.
  std::vector<Posted> Messages() {
    std::lock_guard lock(mutex);
    return messages;
  }

  std::function<void()> on_init;
  std::function<void(int, bool&)> on_close;
  std::function<void(uint32_t, uintptr_t, intptr_t)> on_message;
  std::function<void(uint32_t, uintptr_t, intptr_t)> on_discarded;
  std::function<void(ui::Notification&)> on_notify;
  // Returned by AcceptedRemoteMessages; empty until a test fills it.
  std::set<uint32_t> accepted;

  int inits = 0;
  std::vector<int> closes;
  std::vector<Noted> notes;
  std::vector<Posted> discarded;
  // Guards `messages` only; the other records are written without it.
  std::mutex mutex;
  std::vector<Posted> messages;

 private:
  std::string skin_;
  std::string class_name_;
};

// Waits (in real time, bounded) until the process has a window of `class_name` for which `ready`
// holds; its handle, or 0.
inline ui::WindowHandle WaitForWindow(const std::string& class_name,
                                      const std::function<bool(const ui::WindowSummary&)>& ready =
                                          [](const ui::WindowSummary& w) { return w.modal; }) {
  // The 20-second deadline is measured in real time with steady_clock, and the window list is
  // polled every 2 ms. The default `ready` accepts only modal windows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const ui::WindowSummary& window : ui::KitDriver().Windows()) {
      if (window.class_name == class_name && ready(window)) return window.handle;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

}  // namespace ui_test
