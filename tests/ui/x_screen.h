// The X server as a user sees it: its pixels read back, and the mouse moved and clicked through the
// XTEST extension. Kept apart from the tests, whose headers clash with Xlib's macros.
#pragma once

#include <memory>

#include "ui/geometry.h"
#include "ui/image.h"

namespace ui_test {

class XScreen {
 public:
  // The display of DISPLAY; null when it cannot be opened.
  static std::unique_ptr<XScreen> Open();
  ~XScreen();

  // The screen's pixels in `area` (opaque 0xFFRRGGBB), after every request made so far is done.
  ui::Surface Grab(const ui::Rect& area);
  // A left click at a point of the screen.
  void Click(ui::Point at);

 private:
  explicit XScreen(void* display) : display_(display) {}
  void* display_;
};

}  // namespace ui_test
