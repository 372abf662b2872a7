/*
 * Implements the shared painting helpers. A Canvas owns an ARGB32 image surface and the cairo
 * context that draws on it. The free helpers build paths or set sources on whatever context they
 * are given: SetColor and SetVerticalGradient only set the source and leave the fill to the
 * caller, while PaintGlow and StrokePolyline fill or stroke themselves inside a save/restore.
 * Random is the seeded source behind the pictures.
 */
#include "tools/skin_art/canvas.h"

#include <algorithm>
#include <cmath>

namespace skin_art {

Rgba Mix(Rgba a, Rgba b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// cr_ is built from surface_, which works because surface_ is declared, and so initialised, before
// cr_.
Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {}

Canvas::~Canvas() {
  // The context goes first, before the surface it draws on.
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

std::string Canvas::WritePng(const std::filesystem::path& path) const {
  cairo_surface_flush(surface_);
  // Cairo keeps a context's first error, so any drawing step that failed since construction is
  // reported here before anything is written.
  if (cairo_status_t status = cairo_status(cr_); status != CAIRO_STATUS_SUCCESS) {
    return std::string("painting failed: ") + cairo_status_to_string(status);
  }
  cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) return std::string("cannot write: ") + cairo_status_to_string(status);
  return {};
}

void SetColor(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  // The radius is capped at half the shorter side: a 10-high bar asking for 8 gets 5 and becomes a
  // pill. The new sub-path keeps the outline from joining a previous point.
  const double r = std::min(radius, std::min(w, h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void AddStop(cairo_pattern_t* pattern, double offset, Rgba c) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, c.a);
}

void SetVerticalGradient(cairo_t* cr, double y0, double y1, Rgba top, Rgba bottom) {
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, y0, 0, y1);
  AddStop(gradient, 0, top);
  AddStop(gradient, 1, bottom);
  cairo_set_source(cr, gradient);
  // cairo_set_source holds its own reference, so the pattern can be released at once.
  cairo_pattern_destroy(gradient);
}

void PaintGlow(cairo_t* cr, double cx, double cy, double radius, Rgba centre) {
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
  AddStop(glow, 0, centre);
  // The mid stop is at 45% of the radius with its alpha scaled by 0.45, so a centre alpha of 0.16
  // is 0.072 there.
  AddStop(glow, 0.45, WithAlpha(centre, centre.a * 0.45));
  AddStop(glow, 1, WithAlpha(centre, 0));
  cairo_save(cr);
  cairo_set_source(cr, glow);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(glow);
}

void StrokePolyline(cairo_t* cr, std::initializer_list<std::pair<double, double>> points, double width, Rgba c) {
  cairo_save(cr);
  // With the path cleared, the first line_to has no current point and acts as a move_to.
  cairo_new_path(cr);
  for (const auto& [x, y] : points) cairo_line_to(cr, x, y);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  SetColor(cr, c);
  cairo_stroke(cr);
  cairo_restore(cr);
}

uint32_t Random::Next() {
  // Once the state is non-zero, these shifts never make it zero, and the constructor turns a zero
  // seed into 1.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

// Next() is divided by 2^32, so even its largest value stays below 1 and hi is never reached.
double Random::Uniform(double lo, double hi) { return lo + (hi - lo) * (Next() / 4294967296.0); }

}  // namespace skin_art
