// Where the kit's windows appear: a real window on the desktop (SDL2) or none (headless). Everything
// above this interface (skins, layout, drawing, notifications, modal loops, posting) is the same code
// for both. A backend's windows and waits belong to the UI thread that made them.
#pragma once

#include <cairo.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ui/geometry.h"
#include "ui/image.h"

namespace ui {

// What a native window tells its window, always on the window's UI thread. Points are client
// coordinates.
class NativeWindowEvents {
 public:
  virtual void OnMouseMove(Point point) = 0;
  virtual void OnMouseDown(Point point) = 0;
  virtual void OnMouseUp(Point point) = 0;
  virtual void OnMouseLeave() = 0;
  // The desktop asks the window to close (a window manager's close key or menu).
  virtual void OnFrameClose() = 0;
  // The screen lost the window's pixels: the frame is to be presented again.
  virtual void OnExposed() = 0;
  // Whether a press at `point` drags the window: inside the caption band and not on a control that
  // takes clicks.
  virtual bool IsDragPoint(Point point) = 0;

 protected:
  ~NativeWindowEvents() = default;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual void SetCaption(const std::u16string& caption) = 0;
  // The screen position of the client area's top-left corner and the client size.
  virtual void SetBounds(const Rect& bounds) = 0;
  virtual void Show(bool show) = 0;
  virtual void Minimize() = 0;
  // Raises the window above the others and gives it the input focus.
  virtual void BringToFront() = 0;
  virtual void SetIcons(const IconSet& icons) = 0;
  // Puts a freshly drawn frame on screen (the headless backend keeps nothing).
  virtual void Present(cairo_surface_t* frame) = 0;
  // The window's pixels as the screen shows them, or null where nothing is shown (headless).
  virtual Surface ReadBack() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual const char* name() const = 0;
  // A hidden native window at `bounds`; null when the desktop refuses one.
  virtual std::unique_ptr<NativeWindow> CreateNativeWindow(NativeWindowEvents& events, const std::u16string& caption,
                                                           const Rect& bounds) = 0;
  // The part of the screen that windows are centred on (the screen without the desktop's panels).
  virtual Rect WorkArea() = 0;
  // True when changed frames are drawn and presented as they change (a screen); false when a frame
  // is drawn only when asked for (headless).
  virtual bool presents() const = 0;
  // True when the windows' timers run on the virtual clock that tests move; false for real time.
  virtual bool virtual_clock() const = 0;
  // On the UI thread, with `lock` held on the thread's queue: returns when `has_work` holds (the
  // queue's `signal` or Wake() tells of new work), a native event has been handed to its window, or
  // `deadline` has passed.
  virtual void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& signal,
                    const std::function<bool()>& has_work, std::chrono::steady_clock::time_point deadline) = 0;
  // Wakes the UI thread's Wait; from any thread.
  virtual void Wake() = 0;
};

// The backend for the windows of a new window run: settings.json "ui_backend" ("headless" or "sdl"),
// otherwise SDL2 when a display answers, otherwise headless. SDL2 serves one UI thread of the process
// (the first that asks); other threads get headless, as does "sdl" where no display answers.
Backend& ChooseBackend();
Backend& GetHeadlessBackend();

// Whether windows made on this thread can be seen or driven by someone: headless windows were
// asked for (settings.json "ui_backend" "headless", or the test-control channel's environment), or
// a display answers, which SDL2 then serves for this thread. Windows where this is false would be
// headless, on a clock that nothing moves, with nobody to see or click them.
bool WindowsCanBeShown();

}  // namespace ui
