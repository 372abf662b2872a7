/*
 * Opens the X display named by the DISPLAY environment variable, copies a rectangle of the root
 * window into a cairo image surface as opaque pixels, and sends synthetic left clicks through
 * XTEST. Grab and Click share the one Display connection that Open creates and the destructor
 * closes.
 */
#include "tests/ui/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cairo.h>

namespace ui_test {

std::unique_ptr<XScreen> XScreen::Open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::unique_ptr<XScreen>(new XScreen(display));
}

XScreen::~XScreen() { XCloseDisplay(static_cast<Display*>(display_)); }

ui::Surface XScreen::Grab(const ui::Rect& area) {
  auto* display = static_cast<Display*>(display_);
  // Waits until the server has handled every earlier request, so the grabbed pixels show their
  // effect.
  XSync(display, False);
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height, AllPlanes,
                            ZPixmap);
  if (image == nullptr) return nullptr;
  ui::Surface surface = ui::NewSurface(area.width, area.height);
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < area.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    // Keeps the low 24 bits of each pixel and forces alpha to 0xFF, so 0x00336699 becomes
    // 0xFF336699.
    for (int x = 0; x < area.width; ++x) row[x] = 0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFF);
  }
  // Tells cairo that the buffer was written directly, so it drops anything it had cached for the
  // surface.
  cairo_surface_mark_dirty(surface.get());
  XDestroyImage(image);
  return surface;
}

void XScreen::Click(ui::Point at) {
  auto* display = static_cast<Display*>(display_);
  // Screen -1 means the current screen; the pointer moves first, so the press and release land at
  // `at`.
  XTestFakeMotionEvent(display, -1, at.x, at.y, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  // Sends the queued fake events without waiting for the server to handle them.
  XFlush(display);
}

}  // namespace ui_test
