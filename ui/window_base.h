// The skinned window every window of the program derives from. A derived window names its class and
// skin, finds its controls in InitWindow, and answers close requests, posted messages and its
// controls' notifications.
//
// Threads: a window belongs to the thread that creates it, its UI thread, which runs the window's
// loop (ShowModal) and every hook below. From other threads only PostMessage, Close, ShowWindow,
// Minimize and BringToFront may be called; they go through the UI thread's queue.
//
//   class QuitBox : public ui::WindowBase {
//     std::string GetWindowClassName() const override { return "quit_box"; }
//     std::string GetSkinFile() const override { return "quit_box.xml"; }
//     void Notify(ui::Notification& n) override {
//       if (n.type == ui::kNotifyClick && n.sender == FindControl("confirm_btn")) Close(1);
//       WindowBase::Notify(n);
//     }
//   };
//   QuitBox box;
//   box.Create(owner, u"Quit", {});
//   box.CenterWindow();
//   int code = box.ShowModal();  // 1 after confirm_btn
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ui/control.h"
#include "ui/driver.h"
#include "ui/geometry.h"
#include "ui/notification.h"

namespace ui {

class WindowCore;

// Where a new window goes and how big it is.
struct WindowPlacement {
  // The screen position of the top-left corner; none: centred on the work area.
  std::optional<Point> position;
  // The client size; none: the skin's size.
  std::optional<Size> size;
};

// The close code a window gets when the desktop closes it (a window manager's close) or when it is
// destroyed with its owner before anyone closed it.
inline constexpr int kFrameCloseCode = 0;

// Every window takes this message, from its own process or another, without parameters: the kit
// shows the window normally (out of its minimised state) and brings it to the front; the window's
// HandleCustomMessage does not see it. The kit's own messages start at 0x8000, above the windows'.
inline constexpr uint32_t kBringToFrontMessage = 0x8001;

class WindowBase {
 public:
  WindowBase();
  // Destroys the window if it still exists (without OnClose).
  virtual ~WindowBase();
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  // ---- Hooks of the derived window ----
  // The class name other processes find the window by.
  virtual std::string GetWindowClassName() const = 0;
  // The skin file, a name in the skin zip.
  virtual std::string GetSkinFile() const = 0;
  // Runs during Create, once the skin is loaded and before the window is first shown.
  virtual void InitWindow() {}
  // A close request with its code. Setting `handled` swallows it: the window stays. Left unset, the
  // window is destroyed and its modal run returns `code`.
  virtual void OnClose(int code, bool& handled) {}
  // A posted message (PostMessage). `handled` tells the kit that the window knew the message.
  virtual intptr_t HandleCustomMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled) {
    return 0;
  }
  // A message that was posted but not delivered because the window went first: the place to free
  // a record the poster handed over. A window whose posts carry records calls Destroy() in its own
  // destructor, so that this reaches it.
  virtual void OnDiscardedMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {}
  // The controls' notifications. An override calls WindowBase::Notify last: the kit's routing.
  virtual void Notify(Notification& notification);
  // The messages that other processes may post to the window (parameterless), besides
  // kBringToFrontMessage, which every window takes.
  virtual std::set<uint32_t> AcceptedRemoteMessages() const { return {}; }

  // ---- Creating and placing ----
  // Loads the skin, makes the hidden native window owned by `owner` (0: none; an owner must be a
  // window of this thread), registers it machine-wide and runs InitWindow. False when it cannot be
  // made (the reason is logged); a second call does nothing and gives false.
  bool Create(WindowHandle owner, std::u16string_view caption, const WindowPlacement& placement);
  // Centres the window over its owner, or on the work area when it has none (or the owner is
  // hidden); always within the work area.
  void CenterWindow();
  void ResizeClient(int width, int height);
  Size GetClientSize() const;
  Point GetPosition() const;
  void SetCaption(std::u16string_view caption);
  // Big and small icons from PNG or .ico bytes (an .ico gives its 32- and 16-pixel pictures, or the
  // nearest); false when the bytes are neither.
  bool SetIcons(std::string_view icon_bytes);
  // The same from an .ico or PNG file at a Windows path of the machine.
  bool SetIconsFromFile(std::u16string_view windows_path);

  // ---- From any thread ----
  void ShowWindow(bool show = true);
  void Minimize();
  // Raises the window over the others and gives it the input focus.
  void BringToFront();
  // Posts a close request with `code`: OnClose may swallow it; otherwise the window is destroyed.
  void Close(int code = 1);

  // ---- On the UI thread ----
  bool IsVisible() const;
  // Shows the window and runs the loop until the window is destroyed; returns the code of the close
  // that destroyed it. Its owner takes no input meanwhile; every window of the thread goes on
  // receiving its posted messages and timers. Runs nest: a box opened from inside a box's loop has
  // a loop of its own.
  int ShowModal();
  // Destroys the window at once, without OnClose: the windows it owns first; its timers stop, its
  // handle is released, and the loop waiting for it ends.
  void Destroy();
  bool IsDestroyed() const;

  WindowHandle GetHandle() const;
  WindowHandle GetOwner() const;

  // A control by its skin name; null when the skin has none (or it is of another kind).
  Control* FindControl(std::string_view name) const;
  template <typename Kind>
  Kind* FindControl(std::string_view name) const {
    return dynamic_cast<Kind*>(FindControl(name));
  }

  // A timer on a control: "timer" notifications with `id` every `period_ms` (0, or below 10,
  // becomes 10) until killed. Setting it again restarts it. Timers run whether the control is
  // shown or not.
  bool SetTimer(Control* control, uint32_t id, uint32_t period_ms);
  void KillTimer(Control* control, uint32_t id);

  // The window's frame drawn now and written as a PNG file.
  bool Screenshot(const std::string& png_path);

 private:
  friend class WindowCore;
  std::unique_ptr<WindowCore> core_;
};

// Posts a message to a window from any thread; the window's HandleCustomMessage gets it on its UI
// thread. False when no window has that handle (never was, or destroyed): the poster keeps what it
// meant to hand over. A window of another process of the machine gets only parameterless messages
// (wparam and lparam 0) that it accepts from other processes.
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);

// Finds the newest window of `class_name` on the machine (this process's or another's) and posts it
// kBringToFrontMessage; false when there is none or the post fails.
bool BringWindowToFront(std::string_view class_name);

}  // namespace ui
