// The Driver over this process's windows: each call runs on the window's UI thread.
#include <atomic>
#include <memory>

#include "platform/core/no_destructor.h"
#include "ui/driver.h"
#include "ui/option.h"
#include "ui/progress.h"
#include "ui/sdl_backend.h"
#include "ui/ui_thread.h"
#include "ui/virtual_clock.h"
#include "ui/window_core.h"
#include "ui/window_table.h"

namespace ui {
namespace {

// Runs `work` with the window on its UI thread. The answer lives apart from the caller's stack: a
// call that opens a modal box lets the caller go before it ends.
template <typename Answer>
Answer AskWindow(WindowHandle handle, Answer failure,
                 std::function<void(WindowCore&, Answer&, std::atomic<bool>&)> work) {
  // Both are shared with the posted task, so a task that finishes after the caller gave up still
  // writes into live memory.
  auto answer = std::make_shared<Answer>(failure);
  auto ready = std::make_shared<std::atomic<bool>>(false);
  const bool ran = RunOnUiThread(
      window_table::QueueOf(handle),
      [handle, answer, ready, work] {
        if (WindowCore* window = window_table::FindOnThisThread(handle)) {
          work(*window, *answer, *ready);
        }
        // Set even when the window is no longer found, so the caller then receives the untouched
        // failure value.
        ready->store(true);
      },
      kUiThreadAnswerTime);
  // The answer is used only when RunOnUiThread reports success and the task has set `ready`;
  // otherwise the caller gets `failure`.
  return ran && ready->load() ? *answer : failure;
}

ControlState StateOf(const Control& control) {
  ControlState state;
  state.kind = control.kind();
  state.text = control.GetText();
  state.visible = control.IsVisible();
  state.shown = control.IsShown();
  state.enabled = control.IsEnabled();
  state.text_color = control.CurrentTextColor();
  state.background_image = control.GetBkImage();
  // Only Option controls carry a selection and only Progress controls a value; other kinds leave
  // those fields at their defaults.
  if (const auto* option = dynamic_cast<const Option*>(&control)) state.selected = option->IsSelected();
  if (const auto* progress = dynamic_cast<const Progress*>(&control)) state.value = progress->GetValue();
  return state;
}

class KitDriverImpl final : public Driver {
 public:
  std::vector<WindowSummary> Windows() override { return window_table::Summaries(); }

  bool Click(WindowHandle window, std::string_view control) override {
    const std::string name(control);
    return AskWindow<bool>(window, false, [name](WindowCore& core, bool& answer, std::atomic<bool>& ready) {
      ui::Control* target = core.ClickableControl(name);
      answer = target != nullptr;
      // `ready` is set before Activate, so if activating opens a modal box that holds the task,
      // the caller still gets its answer.
      ready = true;
      if (target != nullptr) target->Activate();
    });
  }

  std::optional<ControlState> Control(WindowHandle window, std::string_view control) override {
    const std::string name(control);
    return AskWindow<std::optional<ControlState>>(
        window, std::nullopt, [name](WindowCore& core, std::optional<ControlState>& answer, std::atomic<bool>&) {
          // Layout is brought up to date before the control is looked up and its state read.
          core.EnsureLayout();
          if (const ui::Control* found = core.root().FindByName(name)) answer = StateOf(*found);
        });
  }

  bool Screenshot(WindowHandle window, const std::string& png_path) override {
    return AskWindow<bool>(window, false, [png_path](WindowCore& core, bool& answer, std::atomic<bool>&) {
      answer = core.window().Screenshot(png_path);
    });
  }

  bool RequestClose(WindowHandle window) override {
    return AskWindow<bool>(window, false, [](WindowCore& core, bool& answer, std::atomic<bool>& ready) {
      // A window not taking input refuses the close and returns false. `ready` is set before
      // HandleClose for the same reason as in Click.
      answer = core.input_enabled();
      ready = true;
      if (answer) core.HandleClose(kFrameCloseCode);
    });
  }

  bool AdvanceClock(std::chrono::milliseconds by) override {
    // Once the SDL backend has started, the virtual clock is not advanced and false is returned.
    if (SdlBackendStarted()) return false;
    return virtual_clock::Advance(by);
  }
};

}  // namespace

// One driver for the whole process, never destroyed.
Driver& KitDriver() {
  static platform::NoDestructor<KitDriverImpl> driver;
  return *driver;
}

}  // namespace ui
