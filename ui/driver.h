// Driving the kit's windows from outside their UI thread: what unit tests and the test-control
// channel use in place of a mouse. Every call is thread-safe: its work runs on the window's own UI
// thread through the window's queue, and the caller waits for the answer (bounded; a UI thread that
// does not answer in time gives the failure answer). A window that is gone, or a handle the process
// does not own, gives false or nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// A window's handle: non-zero, fits in 32 bits, unique among the machine's windows.
using WindowHandle = uint32_t;

struct WindowSummary {
  WindowHandle handle = 0;
  std::string class_name;
  std::u16string caption;
  bool visible = false;
  bool modal = false;  // runs a modal loop now
  int width = 0;
  int height = 0;
};

// What a test may read of a control.
struct ControlState {
  std::string kind;  // the skin element: "Label", "Button", "Option", "Edit", "Progress", "VerticalLayout"...
  std::u16string text;
  bool visible = false;   // its own flag
  bool shown = false;     // it and every container above it are visible
  bool enabled = false;
  bool selected = false;  // an option's selection
  int value = 0;          // a progress bar's value
  uint32_t text_color = 0;  // 0xAARRGGBB
  std::string background_image;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // The process's windows, top-level and owned, in creation order.
  virtual std::vector<WindowSummary> Windows() = 0;
  // A click on the control as a user's would be: nothing for a hidden or disabled control (false).
  virtual bool Click(WindowHandle window, std::string_view control) = 0;
  virtual std::optional<ControlState> Control(WindowHandle window, std::string_view control) = 0;
  // The window's present frame as a PNG file.
  virtual bool Screenshot(WindowHandle window, const std::string& png_path) = 0;
  // A close request, as the window frame's close would send it.
  virtual bool RequestClose(WindowHandle window) = 0;
  // Moves the headless backend's virtual clock on and runs every timer that falls due on the way,
  // in time order. False under a real clock (a display's backend), which tests cannot move.
  virtual bool AdvanceClock(std::chrono::milliseconds by) = 0;
};

// The kit's own driver for this process's windows.
Driver& KitDriver();

}  // namespace ui
