/*
 * Paints the button, window-control, checkbox, carousel-dot, feedback and progress images. Each
 * exported painter draws into a box at the origin and leaves pixels outside its shape transparent.
 * Glyph coordinates are written for a 16-unit box and scaled by size/16, so at 24 px every point
 * grows by 1.5. Disabled accent buttons and disabled quiet buttons share one flat look.
 */
#include <cmath>

#include "tools/skin_art/canvas.h"
#include "tools/skin_art/palette.h"
#include "tools/skin_art/painters.h"

namespace skin_art {
namespace {
using namespace palette;

// A shape's edge on a pixel's centre line, so that one-pixel strokes stay sharp.
constexpr double kHalf = 0.5;

// Only kHover gets the lighter pair; every other state passed here uses the accent gradient.
void FillAccent(cairo_t* cr, int width, int height, double radius, State state) {
  const bool hover = state == State::kHover;
  const Rgba top = hover ? Hex(0x7DB2FF) : kAccent;
  const Rgba bottom = hover ? Hex(0x5590FA) : kAccentDeep;
  RoundedRect(cr, 0, 0, width, height, radius);
  SetVerticalGradient(cr, 0, height, top, bottom);
  cairo_fill(cr);
  // A thin light rim along the top edge gives the button some lift.
  cairo_save(cr);
  RoundedRect(cr, 0, 0, width, height, radius);
  // The stroke is clipped to the button. Its outline is made taller by the radius, so its bottom
  // edge and lower corners fall outside the clip, leaving a rim only along the top edge and upper
  // corners.
  cairo_clip(cr);
  RoundedRect(cr, kHalf, kHalf, width - 1, height + radius, radius);
  SetColor(cr, WithAlpha(kWhite, hover ? 0.28 : 0.2));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void FillDisabled(cairo_t* cr, int width, int height, double radius) {
  // Inset by half a pixel and made 1 px smaller, so the 1-px border lands on whole pixels inside
  // the image.
  RoundedRect(cr, kHalf, kHalf, width - 1, height - 1, radius);
  SetColor(cr, Hex(0x2B2F3C));
  cairo_fill_preserve(cr);
  SetColor(cr, Hex(0x3A3F50));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// An arrow into a tray, drawn in a box of `size` at (x, y).
void PaintDownloadGlyph(cairo_t* cr, double x, double y, double size, Rgba colour) {
  const double s = size / 16;
  const double line = 1.8 * s;
  // Draws the shaft, then the arrowhead, then the open tray, all with a 1.8-unit line.
  StrokePolyline(cr, {{x + 8 * s, y + 1.5 * s}, {x + 8 * s, y + 10 * s}}, line, colour);
  StrokePolyline(cr, {{x + 4.5 * s, y + 6.8 * s}, {x + 8 * s, y + 10.3 * s}, {x + 11.5 * s, y + 6.8 * s}}, line, colour);
  StrokePolyline(cr, {{x + 2 * s, y + 11 * s}, {x + 2 * s, y + 14 * s}, {x + 14 * s, y + 14 * s}, {x + 14 * s, y + 11 * s}},
                 line, colour);
}

}  // namespace

void PaintAccentButton(cairo_t* cr, int width, int height, double radius, State state) {
  // Returning the void call hands the disabled case to FillDisabled and skips the rest.
  if (state == State::kDisabled) return FillDisabled(cr, width, height, radius);
  FillAccent(cr, width, height, radius, state);
}

void PaintQuietButton(cairo_t* cr, int width, int height, double radius, State state) {
  if (state == State::kDisabled) return FillDisabled(cr, width, height, radius);
  const bool hover = state == State::kHover;
  RoundedRect(cr, kHalf, kHalf, width - 1, height - 1, radius);
  SetColor(cr, hover ? Hex(0x363C4E) : Hex(0x272B38));
  cairo_fill_preserve(cr);
  SetColor(cr, hover ? Hex(0x6A7189) : kLine);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void PaintInstallButton(cairo_t* cr, int width, int height, State state, bool download_glyph) {
  const double radius = 8;
  PaintAccentButton(cr, width, height, radius, state);
  if (!download_glyph) return;
  const double glyph = 18;
  const Rgba colour = state == State::kDisabled ? kDim : kWhite;
  // The glyph is fixed at 18 px, placed 46 px from the left and centred vertically. It is dimmed
  // when the button is disabled.
  PaintDownloadGlyph(cr, 46, (height - glyph) / 2, glyph, colour);
}

void PaintCloseButton(cairo_t* cr, int size, State state) {
  const double s = size / 16.0;
  Rgba cross = kContent;
  // Only on hover does the cross get a red square behind it and turn white.
  if (state == State::kHover) {
    RoundedRect(cr, 0, 0, size, size, 3 * s);
    SetColor(cr, kDanger);
    cairo_fill(cr);
    cross = kWhite;
  }
  StrokePolyline(cr, {{4.5 * s, 4.5 * s}, {11.5 * s, 11.5 * s}}, 1.5 * s, cross);
  StrokePolyline(cr, {{11.5 * s, 4.5 * s}, {4.5 * s, 11.5 * s}}, 1.5 * s, cross);
}

void PaintMinimiseButton(cairo_t* cr, int size, State state) {
  const double s = size / 16.0;
  Rgba bar = kContent;
  if (state == State::kHover) {
    RoundedRect(cr, 0, 0, size, size, 3 * s);
    SetColor(cr, WithAlpha(kWhite, 0.16));
    cairo_fill(cr);
    bar = kWhite;
  }
  StrokePolyline(cr, {{4 * s, 8.5 * s}, {12 * s, 8.5 * s}}, 1.5 * s, bar);
}

void PaintExpander(cairo_t* cr, int size, bool points_up, State state) {
  const double s = size / 16.0;
  const Rgba colour = state == State::kHover ? kAccentLight : kContent;
  if (state == State::kHover) {
    cairo_arc(cr, size / 2.0, size / 2.0, size / 2.0, 0, 2 * M_PI);
    SetColor(cr, WithAlpha(kAccent, 0.22));
    cairo_fill(cr);
  }
  // Pointing up puts the tip at 5.5 above a base of 9.5; pointing down puts it at 10.5 below a
  // base of 6.5.
  const double tip = points_up ? 5.5 : 10.5;
  const double base = points_up ? 9.5 : 6.5;
  StrokePolyline(cr, {{4.5 * s, base * s}, {8 * s, tip * s}, {11.5 * s, base * s}}, 1.6 * s, colour);
}

void PaintCarouselDot(cairo_t* cr, int size, bool lit) {
  const double c = size / 2.0;
  // A lit dot is a translucent halo at 0.46 of the size with a white core at 0.3.
  if (lit) {
    cairo_arc(cr, c, c, size * 0.46, 0, 2 * M_PI);
    SetColor(cr, WithAlpha(kAccentLight, 0.35));
    cairo_fill(cr);
    cairo_arc(cr, c, c, size * 0.3, 0, 2 * M_PI);
    SetColor(cr, kWhite);
    cairo_fill(cr);
    return;
  }
  // A dark rim keeps the unlit dot visible on a light slide.
  cairo_arc(cr, c, c, size * 0.3, 0, 2 * M_PI);
  SetColor(cr, WithAlpha(kWhite, 0.38));
  cairo_fill_preserve(cr);
  SetColor(cr, WithAlpha(kNight, 0.35));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void PaintFeedbackIcon(cairo_t* cr, int size) {
  const double s = size / 16.0;
  // A speech bubble with its tail at the lower left.
  RoundedRect(cr, 1 * s, 1.5 * s, 14 * s, 10 * s, 3 * s);
  cairo_move_to(cr, 3.5 * s, 11 * s);
  cairo_line_to(cr, 3.5 * s, 14.5 * s);
  cairo_line_to(cr, 7.5 * s, 11 * s);
  cairo_close_path(cr);
  SetVerticalGradient(cr, 1.5 * s, 14.5 * s, kAccentLight, kAccent);
  cairo_fill(cr);
  for (double x : {5.0, 8.0, 11.0}) {
    cairo_arc(cr, x * s, 6.5 * s, 1.1 * s, 0, 2 * M_PI);
    SetColor(cr, kBase);
    cairo_fill(cr);
  }
}

void PaintCheckBox(cairo_t* cr, int size, bool selected, State state) {
  const double s = size / 16.0;
  const bool hover = state == State::kHover;
  // A selected box is filled with a 14-unit check. An unselected box is 13 units, inset by half a
  // unit so its 1-px outline stays sharp.
  if (selected) {
    RoundedRect(cr, 1 * s, 1 * s, 14 * s, 14 * s, 3 * s);
    SetVerticalGradient(cr, 1 * s, 15 * s, hover ? Hex(0x7DB2FF) : kAccent, hover ? Hex(0x5590FA) : kAccentDeep);
    cairo_fill(cr);
    StrokePolyline(cr, {{4.3 * s, 8.2 * s}, {7 * s, 10.9 * s}, {11.8 * s, 5.6 * s}}, 1.8 * s, kWhite);
    return;
  }
  RoundedRect(cr, 1.5 * s, 1.5 * s, 13 * s, 13 * s, 3 * s);
  SetColor(cr, Hex(0x1E2230));
  cairo_fill_preserve(cr);
  SetColor(cr, hover ? kAccent : Hex(0x7A8094));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void PaintProgressTrack(cairo_t* cr, int width, int height) {
  // A radius of half the height gives round ends. When the width is below the height, RoundedRect
  // caps the radius at half the width.
  RoundedRect(cr, 0, 0, width, height, height / 2.0);
  SetColor(cr, kRaised);
  cairo_fill(cr);
}

void PaintProgressFill(cairo_t* cr, int width, int height) {
  RoundedRect(cr, 0, 0, width, height, height / 2.0);
  // The gradient spans this image's own width, so teal-to-accent stretches with the fill's width
  // rather than staying fixed to the track.
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, 0);
  AddStop(gradient, 0, kTeal);
  AddStop(gradient, 1, kAccent);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);
}

}  // namespace skin_art
