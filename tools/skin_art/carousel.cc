/*
 * Paints the four carousel slides, each from its own fixed seed, so reruns give identical pixels.
 * PaintCarouselSlide picks a painter by index and then shades the bands where the title bar and
 * the indicator dots lie. Each painter draws from back to front. Within a painter, the order of
 * Random draws decides every later shape, so adding or moving a draw changes the rest of the
 * picture.
 */
#include <cmath>

#include "tools/skin_art/canvas.h"
#include "tools/skin_art/palette.h"
#include "tools/skin_art/painters.h"

namespace skin_art {
namespace {
using namespace palette;

// Each star takes four draws. Its alpha fades with depth by the factor 1 − 0.7·y/max_y, which is
// 0.3 at max_y.
void PaintStars(cairo_t* cr, Random& random, int count, int width, double max_y) {
  for (int i = 0; i < count; ++i) {
    const double x = random.Uniform(0, width);
    const double y = random.Uniform(0, max_y);
    const double r = random.Uniform(0.4, 1.3);
    const double alpha = random.Uniform(0.25, 0.9) * (1 - 0.7 * y / max_y);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    SetColor(cr, WithAlpha(kWhite, alpha));
    cairo_fill(cr);
  }
}

// Layered hills at dusk under a low sun.
void PaintRidges(cairo_t* cr, int width, int height) {
  // The gradient ends at 78% of the height. Below that, cairo's default pad extend repeats the
  // last stop.
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height * 0.78);
  AddStop(sky, 0, Hex(0x101327));
  AddStop(sky, 0.5, Hex(0x2A2C62));
  AddStop(sky, 0.82, Hex(0x7A5A9E));
  AddStop(sky, 1, Hex(0xF0A08A));
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);

  // One generator serves the stars and then the hills, so changing the star count reshapes the
  // ridges.
  Random random(20240611);
  PaintStars(cr, random, 90, width, height * 0.45);
  const double sun_x = width * 0.64;
  const double sun_y = height * 0.62;
  PaintGlow(cr, sun_x, sun_y, 170, WithAlpha(Hex(0xFFB38F), 0.45));
  // The disc is drawn after its glow so that it sits on top.
  cairo_arc(cr, sun_x, sun_y, 34, 0, 2 * M_PI);
  SetVerticalGradient(cr, sun_y - 34, sun_y + 34, Hex(0xFFE2B8), Hex(0xFF9E80));
  cairo_fill(cr);

  const Rgba layers[] = {Hex(0x5B4A8C), Hex(0x3B3573), Hex(0x272654), Hex(0x171A34)};
  for (int layer = 0; layer < 4; ++layer) {
    // Bases fall at 62, 72, 82 and 92% of the height, with amplitudes 22, 19, 16 and 13. Each
    // later layer covers the earlier ones.
    const double base = height * (0.62 + 0.1 * layer);
    const double amplitude = 22 - 3 * layer;
    const double phase1 = random.Uniform(0, 2 * M_PI);
    const double phase2 = random.Uniform(0, 2 * M_PI);
    const double wave1 = random.Uniform(0.006, 0.011);
    const double wave2 = random.Uniform(0.018, 0.03);
    // The outline starts at the bottom left, follows the crest every 4 px and closes through the
    // bottom right, so the fill covers everything under the crest.
    cairo_move_to(cr, 0, height);
    for (int x = 0; x <= width; x += 4) {
      const double y = base - amplitude * std::sin(x * wave1 + phase1) - amplitude * 0.35 * std::sin(x * wave2 + phase2);
      cairo_line_to(cr, x, y);
    }
    cairo_line_to(cr, width, height);
    cairo_close_path(cr);
    // The gradient runs from the highest crest down to the bottom, ending 40% of the way to
    // kNight.
    SetVerticalGradient(cr, base - amplitude, height, layers[layer], Mix(layers[layer], kNight, 0.4));
    cairo_fill(cr);
  }
}

// The logo's tiles laid over the whole slide, lit along a diagonal wave.
void PaintMosaic(cairo_t* cr, int width, int height) {
  SetVerticalGradient(cr, 0, height, Hex(0x0F121B), Hex(0x172036));
  cairo_paint(cr);
  Random random(7331);
  const double step = 40;
  // A square of side step/√2 turned 45° spans exactly one step. Taking 4 off leaves a gap: its
  // diagonal is about 34.3 of the 40.
  const double side = step * M_SQRT1_2 - 4;
  // Rows and columns start at −1 and run past the edges, so the corners get partial tiles.
  for (int row = -1; row * step / 2 < height + step; ++row) {
    for (int column = -1; column * step < width + step; ++column) {
      // In C++, −1 % 2 is −1, so this test also shifts row −1 by half a step.
      const double x = column * step + (row % 2 != 0 ? step / 2 : 0);
      const double y = row * step / 2;
      // Distance from a gentle wave running from the lower left to the upper right.
      const double wave = height * 0.95 - x * 0.42 + 34 * std::sin(x * 0.013);
      // Tiles farther than 42% of the height from the wave get no light.
      const double distance = std::abs(y - wave) / (height * 0.42);
      const double light = std::max(0.0, 1 - distance) * random.Uniform(0.55, 1.0);
      // Light above 0.6 blends accent towards accent-light; below that it blends dark navy towards
      // accent-deep. At light 0.8 this is Mix(kAccent, kAccentLight, 0.5).
      Rgba colour = light > 0.6 ? Mix(kAccent, kAccentLight, (light - 0.6) / 0.4) : Mix(Hex(0x1D2540), kAccentDeep, light / 0.6);
      // Next() is called first, so every tile consumes exactly two draws whether or not it turns
      // teal.
      if (random.Next() % 17 == 0 && light > 0.25) colour = kTeal;
      cairo_save(cr);
      cairo_translate(cr, x, y);
      cairo_rotate(cr, M_PI / 4);
      RoundedRect(cr, -side / 2, -side / 2, side, side, 4);
      cairo_restore(cr);
      SetColor(cr, WithAlpha(colour, 0.25 + 0.7 * light));
      cairo_fill(cr);
    }
  }
  PaintGlow(cr, width * 0.58, height * 0.45, 220, WithAlpha(kAccentLight, 0.16));
}

// A ringed planet and its moon among orbits.
void PaintOrbit(cairo_t* cr, int width, int height) {
  // The inner circle sits up and to the left of the outer one, which moves the bright part of the
  // sky off centre.
  cairo_pattern_t* space = cairo_pattern_create_radial(width * 0.3, height * 0.4, 20, width * 0.5, height * 0.5, width * 0.7);
  AddStop(space, 0, Hex(0x1F2850));
  AddStop(space, 1, Hex(0x0B0D16));
  cairo_set_source(cr, space);
  cairo_paint(cr);
  cairo_pattern_destroy(space);
  Random random(424242);
  PaintStars(cr, random, 140, width, height);

  const double px = width * 0.62, py = height * 0.56, radius = 92;
  // The path is built under the 0.36 vertical scale and stroked after restore, so the 1-px line is
  // not squashed.
  for (double orbit : {150.0, 215.0, 290.0}) {
    cairo_save(cr);
    cairo_translate(cr, px, py);
    cairo_scale(cr, 1, 0.36);
    cairo_arc(cr, 0, 0, orbit, 0, 2 * M_PI);
    cairo_restore(cr);
    SetColor(cr, WithAlpha(kAccentLight, 0.12));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  // The ring uses the same scale-then-restore method, tilted by −0.28 rad. new_path drops any
  // leftover current point.
  auto ring = [&](double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, px, py);
    cairo_rotate(cr, -0.28);
    cairo_scale(cr, 1, 0.28);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, radius * 1.7, from, to);
    cairo_restore(cr);
    cairo_set_line_width(cr, 9);
    SetColor(cr, WithAlpha(kAccentLight, 0.55));
    cairo_stroke(cr);
  };
  // With y pointing down, angles π to 2π trace the upper half of the ellipse, which lies behind
  // the body. Angles 0 to π give the lower half, drawn after the body so it lies in front.
  ring(M_PI, 2 * M_PI);  // behind the planet
  PaintGlow(cr, px, py, radius * 1.5, WithAlpha(kAccent, 0.3));
  cairo_pattern_t* body = cairo_pattern_create_radial(px - radius * 0.4, py - radius * 0.45, radius * 0.1, px, py, radius);
  AddStop(body, 0, Hex(0xBFE0FF));
  AddStop(body, 0.45, kAccent);
  AddStop(body, 1, Hex(0x1A2A66));
  cairo_arc(cr, px, py, radius, 0, 2 * M_PI);
  cairo_set_source(cr, body);
  cairo_fill(cr);
  cairo_pattern_destroy(body);
  ring(0, M_PI);  // in front of it

  const double mx = width * 0.2, my = height * 0.3;
  PaintGlow(cr, mx, my, 46, WithAlpha(kTeal, 0.35));
  cairo_arc(cr, mx, my, 15, 0, 2 * M_PI);
  SetVerticalGradient(cr, my - 15, my + 15, Hex(0x9FF0E6), Hex(0x2E9C92));
  cairo_fill(cr);
}

// Light ribbons flowing across the slide.
void PaintRibbons(cairo_t* cr, int width, int height) {
  SetVerticalGradient(cr, 0, height, Hex(0x0E1120), Hex(0x1B1535));
  cairo_paint(cr);
  PaintGlow(cr, width * 0.55, height * 0.5, 260, WithAlpha(kViolet, 0.22));
  Random random(99991);
  const Rgba colours[] = {kTeal, kAccent, kViolet, kAccentLight, kCoral, kAccent};
  cairo_save(cr);
  // The ADD operator makes overlapping ribbons brighten. The restore after the loop returns the
  // sparkles to normal compositing.
  cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
  for (int i = 0; i < 6; ++i) {
    const double y0 = height * (0.35 + 0.09 * i) + random.Uniform(-12, 12);
    const double thickness = random.Uniform(14, 40);
    const double lift1 = random.Uniform(-140, 40);
    const double lift2 = random.Uniform(-40, 140);
    // The end sits 60 to 150 px above the start, so every ribbon rises towards the right.
    const double end = y0 + random.Uniform(-150, -60);
    cairo_move_to(cr, -10, y0);
    cairo_curve_to(cr, width * 0.33, y0 + lift1, width * 0.66, end + lift2, width + 10, end);
    cairo_line_to(cr, width + 10, end + thickness);
    // The lower edge comes back with its control points pushed down by 1.6 and 0.6 times the
    // thickness, so the band swells towards the right. Both edges run 10 px past the sides.
    cairo_curve_to(cr, width * 0.66, end + lift2 + thickness * 1.6, width * 0.33, y0 + lift1 + thickness * 0.6, -10,
                   y0 + thickness);
    cairo_close_path(cr);
    cairo_pattern_t* band = cairo_pattern_create_linear(0, 0, width, 0);
    AddStop(band, 0, WithAlpha(colours[i], 0.08));
    AddStop(band, 0.55, WithAlpha(colours[i], 0.5));
    // (i + 1) % 6 wraps the last ribbon's end colour back to the first.
    AddStop(band, 1, WithAlpha(colours[(i + 1) % 6], 0.18));
    cairo_set_source(cr, band);
    cairo_fill(cr);
    cairo_pattern_destroy(band);
  }
  cairo_restore(cr);
  for (int i = 0; i < 40; ++i) {
    const double x = random.Uniform(0, width);
    const double y = random.Uniform(height * 0.1, height * 0.9);
    PaintGlow(cr, x, y, random.Uniform(2, 5), WithAlpha(kWhite, random.Uniform(0.3, 0.8)));
  }
}

}  // namespace

void PaintCarouselSlide(cairo_t* cr, int width, int height, int index) {
  // Indexes 0 to 2 choose a slide; any other index, negative ones included, gets the ribbons.
  switch (index) {
    case 0: PaintRidges(cr, width, height); break;
    case 1: PaintMosaic(cr, width, height); break;
    case 2: PaintOrbit(cr, width, height); break;
    default: PaintRibbons(cr, width, height); break;
  }
  // The title bar's logo and buttons lie over the top, the indicator dots over the bottom.
  SetVerticalGradient(cr, 0, 72, WithAlpha(kNight, 0.55), WithAlpha(kNight, 0));
  cairo_rectangle(cr, 0, 0, width, 72);
  cairo_fill(cr);
  // The bottom 48 px darken to 40% kNight under the dots.
  SetVerticalGradient(cr, height - 48, height, WithAlpha(kNight, 0), WithAlpha(kNight, 0.4));
  cairo_rectangle(cr, 0, height - 48, width, 48);
  cairo_fill(cr);
}

}  // namespace skin_art
