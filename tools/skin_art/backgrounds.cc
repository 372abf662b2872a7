#include <cmath>

#include "tools/skin_art/canvas.h"
#include "tools/skin_art/palette.h"
#include "tools/skin_art/painters.h"

namespace skin_art {
namespace {
using namespace palette;

// The installer window's bands: the display area (title bar and logo or slides) above, the
// start card's row below it, and the custom-install card's rows below 480 when the window grows.
constexpr int kDisplayHeight = 355;
constexpr int kStartHeight = 480;

void HairLine(cairo_t* cr, int width, int y, double alpha) {
  cairo_rectangle(cr, 0, y, width, 1);
  SetColor(cr, WithAlpha(kWhite, alpha));
  cairo_fill(cr);
}

// Faint diamond tiles over the display area, fading out downwards: the logo's mosaic as texture.
void PaintMosaicTexture(cairo_t* cr, int width, int height) {
  Random random(0x7e55a70);
  const double step = 28;
  for (double y = -step; y < height; y += step / 2) {
    const bool odd_row = static_cast<int>(std::lround((y + step) / (step / 2))) % 2 == 1;
    for (double x = odd_row ? step / 2 : 0; x < width + step; x += step) {
      const double fade = std::max(0.0, 1 - y / height);
      const double alpha = random.Uniform(0.008, 0.04) * fade;
      cairo_save(cr);
      cairo_translate(cr, x, y);
      cairo_rotate(cr, M_PI / 4);
      RoundedRect(cr, -8.5, -8.5, 17, 17, 3);
      cairo_restore(cr);
      SetColor(cr, WithAlpha(kAccentLight, alpha));
      cairo_fill(cr);
    }
  }
}

}  // namespace

void PaintWindowBackground(cairo_t* cr, int width, int height) {
  SetVerticalGradient(cr, 0, kStartHeight, Hex(0x1E2231), Hex(0x14161E));
  cairo_paint(cr);
  PaintMosaicTexture(cr, width, kDisplayHeight);
  PaintGlow(cr, width / 2.0, 150, 300, WithAlpha(kAccent, 0.16));
  PaintGlow(cr, width * 0.85, 40, 200, WithAlpha(kTeal, 0.06));

  // The start card's row sits on a calmer band.
  cairo_rectangle(cr, 0, kDisplayHeight, width, kStartHeight - kDisplayHeight);
  SetColor(cr, WithAlpha(kNight, 0.35));
  cairo_fill(cr);
  HairLine(cr, width, kDisplayHeight, 0.06);

  if (height > kStartHeight) {
    cairo_rectangle(cr, 0, kStartHeight, width, height - kStartHeight);
    SetVerticalGradient(cr, kStartHeight, height, Hex(0x1A1D28), Hex(0x171922));
    cairo_fill(cr);
    HairLine(cr, width, kStartHeight, 0.07);
  }
}

void PaintBoxBackground(cairo_t* cr, int width, int height) {
  // Only horizontal bands, so the picture suits boxes of any width up to its own.
  constexpr int kCaption = 32;
  SetVerticalGradient(cr, 0, height, Hex(0x1E2230), Hex(0x171922));
  cairo_paint(cr);
  cairo_rectangle(cr, 0, 0, width, kCaption);
  SetColor(cr, WithAlpha(kWhite, 0.03));
  cairo_fill(cr);
  cairo_rectangle(cr, 0, 0, width, 2);
  cairo_pattern_t* accent = cairo_pattern_create_linear(0, 0, width, 0);
  AddStop(accent, 0, kTeal);
  AddStop(accent, 0.5, kAccent);
  AddStop(accent, 1, kViolet);
  cairo_set_source(cr, accent);
  cairo_fill(cr);
  cairo_pattern_destroy(accent);
  HairLine(cr, width, kCaption, 0.06);
}

}  // namespace skin_art
