/*
 * Carries out the canvas's drawing on its cairo context: colour fills, pictures from the image
 * store scaled into a rectangle, and text through the text painter. Nested clips sit on cairo's
 * save/restore stack, so each PushClip needs its PopClip.
 */
#include "ui/canvas.h"

#include "ui/image_store.h"
#include "ui/text_painter.h"

namespace ui {

void SetSourceColor(cairo_t* cr, uint32_t color) {
  // Each channel is divided by 255; e.g. 0x80FF0000 gives red 1.0, green and blue 0 and alpha
  // about 0.5.
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        (color >> 24) / 255.0);
}

void Canvas::Fill(const Rect& rect, uint32_t color) {
  if ((color >> 24) == 0 || rect.empty()) return;
  SetSourceColor(cr_, color);
  cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cr_);
}

bool Canvas::DrawImage(std::string_view name, const Rect& rect) {
  Surface picture = LoadImage(name);
  if (picture == nullptr) return false;
  // A loaded picture counts as drawn even into an empty rectangle, which skips the scale by zero
  // below.
  if (rect.empty()) return true;
  const int width = cairo_image_surface_get_width(picture.get());
  const int height = cairo_image_surface_get_height(picture.get());
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr_);
  cairo_translate(cr_, rect.x, rect.y);
  // Maps the picture's own size onto the rectangle; e.g. a 32x32 picture into 64x16 scales x by 2
  // and y by 0.5.
  cairo_scale(cr_, static_cast<double>(rect.width) / width, static_cast<double>(rect.height) / height);
  cairo_set_source_surface(cr_, picture.get(), 0, 0);
  // Stretching blends neighbours; at its own size a picture is copied pixel for pixel.
  cairo_pattern_set_filter(cairo_get_source(cr_),
                           width == rect.width && height == rect.height ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  // Pad repeats the edge pixels, so filtering at the borders does not fade into transparency.
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_paint(cr_);
  cairo_restore(cr_);
  return true;
}

void Canvas::DrawText(std::string_view text, const Rect& rect, const TextStyle& style, uint32_t color) {
  PaintText(cr_, text, rect, style, color);
}

void Canvas::PushClip(const Rect& rect) {
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr_);
}

void Canvas::PopClip() { cairo_restore(cr_); }

}  // namespace ui
