// A Driver over windows a test describes, recording every call: for tests of what drives windows
// (the test-control channel) without the kit's real windows.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/driver.h"

namespace testing_support {

class FakeDriver : public ui::Driver {
 public:
  void AddWindow(ui::WindowSummary window) {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
  }
  // A control of a window; clicks reach it only while it is visible and enabled.
  void SetControl(ui::WindowHandle window, const std::string& name, ui::ControlState state) {
    std::lock_guard lock(mutex_);
    controls_[{window, name}] = std::move(state);
  }
  // A driver of windows drawn on a display: its clock cannot be moved.
  void UseRealClock() {
    std::lock_guard lock(mutex_);
    real_clock_ = true;
  }
  // "click 7 install_btn", "screenshot 7 /tmp/x.png", "close 7", "advance 5000".
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<ui::WindowSummary> Windows() override {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  bool Click(ui::WindowHandle window, std::string_view control) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("click " + std::to_string(window) + " " + std::string(control));
    auto it = controls_.find({window, std::string(control)});
    return it != controls_.end() && it->second.shown && it->second.enabled;
  }
  std::optional<ui::ControlState> Control(ui::WindowHandle window, std::string_view control) override {
    std::lock_guard lock(mutex_);
    auto it = controls_.find({window, std::string(control)});
    if (it == controls_.end()) return std::nullopt;
    return it->second;
  }
  bool Screenshot(ui::WindowHandle window, const std::string& png_path) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("screenshot " + std::to_string(window) + " " + png_path);
    return Has(window);
  }
  bool RequestClose(ui::WindowHandle window) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("close " + std::to_string(window));
    return Has(window);
  }
  bool AdvanceClock(std::chrono::milliseconds by) override {
    std::lock_guard lock(mutex_);
    if (real_clock_) return false;
    calls_.push_back("advance " + std::to_string(by.count()));
    return true;
  }

 private:
  bool Has(ui::WindowHandle window) const {
    for (const ui::WindowSummary& summary : windows_) {
      if (summary.handle == window) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::vector<ui::WindowSummary> windows_;
  std::map<std::pair<ui::WindowHandle, std::string>, ui::ControlState> controls_;
  std::vector<std::string> calls_;
  bool real_clock_ = false;
};

}  // namespace testing_support
