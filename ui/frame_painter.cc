/*
 * Paints a window in one pass. It clears the surface to transparent, clips to a rounded rectangle,
 * and fills the background colour and image. It then lets the control tree paint and strokes
 * shadow rings inward from the border, all inside that clip.
 */
#include "ui/frame_painter.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas.h"

namespace ui {
namespace {

void RoundedRect(cairo_t* cr, double x, double y, double width, double height, double radius) {
  // The radius is capped at half the shorter side, so the arcs meet instead of crossing: a 10 x 6
  // rectangle asked for radius 8 gets 3.
  radius = std::min({radius, width / 2, height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, x, y, width, height);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

void PaintFrame(cairo_surface_t* surface, const WindowFrame& frame, Control& root) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  RoundedRect(cr, 0, 0, width, height, frame.corner_radius);
  cairo_clip(cr);
  Canvas canvas(cr);
  const Rect client{0, 0, width, height};
  canvas.Fill(client, frame.bk_color);
  if (!frame.bk_image.empty()) canvas.DrawImage(frame.bk_image, client);
  root.Paint(canvas);

  // The shadow darkens the outermost pixels, most at the border.
  cairo_set_line_width(cr, 1.0);
  for (int i = 0; i < frame.shadow; ++i) {
    // Half-pixel insets centre each 1-pixel stroke on a pixel row. With shadow 3, rings 0, 1 and 2
    // get alpha 0.45, 0.30 and 0.15.
    const double inset = i + 0.5;
    RoundedRect(cr, inset, inset, width - 2 * inset, height - 2 * inset, std::max(0.0, frame.corner_radius - inset));
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45 * (frame.shadow - i) / frame.shadow);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
}

}  // namespace ui
