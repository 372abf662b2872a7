#include <cmath>

#include "tools/skin_art/canvas.h"
#include "tools/skin_art/logo.h"
#include "tools/skin_art/palette.h"
#include "tools/skin_art/painters.h"

namespace skin_art {
namespace {
using namespace palette;

// A rounded square tile with a soft top light and a faint rim, for app pictures and the icon.
void PaintTile(cairo_t* cr, double size, Rgba top, Rgba bottom) {
  const double radius = size * 0.22;
  RoundedRect(cr, 0, 0, size, size, radius);
  SetVerticalGradient(cr, 0, size, top, bottom);
  cairo_fill(cr);
  if (size < 24) return;  // a rim only blurs a small icon
  RoundedRect(cr, 0.5, 0.5, size - 1, size - 1, radius);
  SetColor(cr, WithAlpha(kWhite, 0.12));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

}  // namespace

void PaintTitleLogo(cairo_t* cr, int width, int height) {
  const double mark = 20;
  PaintMark(cr, 2, (height - mark) / 2, mark);
  PaintWordmark(cr, 2 + mark + 7, height / 2.0 + 5.5, 15);
}

void PaintStartLogo(cairo_t* cr, int width, int height) {
  const double mark = 88;
  PaintMark(cr, (width - mark) / 2, 0, mark);
  const double size = 30;
  PaintWordmark(cr, (width - WordmarkWidth(cr, size)) / 2, height - 8, size);
}

void PaintProductTile(cairo_t* cr, int size) {
  PaintTile(cr, size, kRaised, Hex(0x1B1E29));
  const double mark = size * 0.6;
  PaintMark(cr, (size - mark) / 2, (size - mark) / 2, mark);
}

void PaintDefaultAppTile(cairo_t* cr, int size) {
  PaintTile(cr, size, kTeal, kAccentDeep);
  // A play sign with rounded corners, its weight centred in the tile.
  const double s = size / 96.0;
  cairo_move_to(cr, 38 * s, 28 * s);
  cairo_line_to(cr, 68 * s, 48 * s);
  cairo_line_to(cr, 38 * s, 68 * s);
  cairo_close_path(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 10 * s);
  SetColor(cr, kWhite);
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
}

void PaintAppIcon(cairo_t* cr, int size) {
  PaintTile(cr, size, Hex(0x323850), Hex(0x161922));
  // At the smallest size the mark takes more of the tile, or its tiles blur into one.
  const double mark = size * (size <= 16 ? 0.86 : 0.72);
  PaintMark(cr, (size - mark) / 2, (size - mark) / 2, mark);
}

}  // namespace skin_art
