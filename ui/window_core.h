// What stands behind a WindowBase: its skin and controls, its native window, its place among the
// thread's and the machine's windows, its close and modal state, mouse state and timers.
#pragma once

#include <memory>
#include <string>

#include "ui/backend.h"
#include "ui/control_host.h"
#include "ui/driver.h"
#include "ui/image.h"
#include "ui/skin.h"
#include "ui/timer_set.h"
#include "ui/window_base.h"

namespace ui {

class UiThread;

class WindowCore final : public ControlHost, public NativeWindowEvents {
 public:
  explicit WindowCore(WindowBase& window);
  ~WindowCore();

  bool Create(WindowHandle owner, std::u16string_view caption, const WindowPlacement& placement);
  void Destroy();
  // The request as Close(code) delivers it on the UI thread: OnClose, then destroy unless swallowed.
  void HandleClose(int code);
  int ShowModal();

  WindowBase& window() { return window_; }
  bool created() const { return created_; }
  bool destroyed() const { return destroyed_; }
  WindowHandle handle() const { return handle_; }
  WindowHandle owner() const { return owner_; }
  bool visible() const { return visible_; }
  // Input is refused while a modal window it owns runs.
  bool input_enabled() const { return disabled_by_modal_ == 0 && !destroyed_; }
  Control& root() { return *skin_.root; }
  const Rect& bounds() const { return bounds_; }

  void Show(bool show);
  void Minimize();
  void BringToFront();
  void CenterWindow();
  void Resize(int width, int height);
  void SetCaption(std::u16string_view caption);
  bool SetIcons(const IconSet& icons);

  bool SetTimer(Control* control, uint32_t id, uint32_t period_ms);
  void KillTimer(Control* control, uint32_t id);
  void FireTimer(const TimerKey& key);

  // Places the controls again if anything changed since.
  void EnsureLayout();
  // On a backend that presents: draws and presents the frame if it changed.
  void RefreshFrame();
  // The frame as drawn now, or as the screen shows it where the backend can tell.
  Surface Snapshot();
  // The named control when a user could click it now; null when there is no such control, it takes
  // no clicks, is hidden, disabled or covered, or the window refuses input.
  Control* ClickableControl(std::string_view name);

  // ControlHost
  void Invalidate() override { frame_dirty_ = true; }
  void InvalidateLayout() override { layout_dirty_ = frame_dirty_ = true; }
  void SendNotify(Notification& notification) override;

  // NativeWindowEvents
  void OnMouseMove(Point point) override;
  void OnMouseDown(Point point) override;
  void OnMouseUp(Point point) override;
  void OnMouseLeave() override;
  void OnFrameClose() override;
  void OnExposed() override { frame_dirty_ = true; }
  bool IsDragPoint(Point point) override;

 private:
  TimerSet& Timers() const;
  int64_t TimerNowMs() const;
  // The control at `point` that would take a click there, or null.
  Control* ClickTargetAt(Point point);
  void SetHotControl(Control* control);
  Surface DrawFrame();
  void UpdateSummary();

  WindowBase& window_;
  UiThread* thread_ = nullptr;
  Backend* backend_ = nullptr;
  std::unique_ptr<NativeWindow> native_;
  Skin skin_;
  WindowHandle handle_ = 0;
  WindowHandle owner_ = 0;
  bool registered_ = false;
  std::u16string caption_;
  Rect bounds_;
  bool created_ = false;
  bool destroyed_ = false;
  bool visible_ = false;
  bool layout_dirty_ = true;
  bool frame_dirty_ = true;
  int disabled_by_modal_ = 0;
  int modal_runs_ = 0;
  int close_code_ = kFrameCloseCode;
  Control* hot_ = nullptr;
  Control* pressed_ = nullptr;
  IconSet icons_;
};

}  // namespace ui
