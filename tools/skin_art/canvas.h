// Painting helpers shared by every picture: an ARGB32 canvas, colours, shapes, gradients and a
// seeded random source, so that a picture comes out the same on every run.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

namespace skin_art {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

// 0xRRGGBB with an opacity.
constexpr Rgba Hex(uint32_t rgb, double alpha = 1.0) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
}
constexpr Rgba WithAlpha(Rgba c, double alpha) { return {c.r, c.g, c.b, alpha}; }
Rgba Mix(Rgba a, Rgba b, double t);

// A transparent picture of a fixed size.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Empty text on success, else what failed.
  std::string WritePng(const std::filesystem::path& path) const;

 private:
  int width_;
  int height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

void SetColor(cairo_t* cr, Rgba c);
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double radius);
void AddStop(cairo_pattern_t* pattern, double offset, Rgba c);
// Sets the source to a gradient from `top` at y0 to `bottom` at y1.
void SetVerticalGradient(cairo_t* cr, double y0, double y1, Rgba top, Rgba bottom);
// Paints a soft round light that fades to nothing at `radius`.
void PaintGlow(cairo_t* cr, double cx, double cy, double radius, Rgba centre);
// A round-capped stroke through the given points.
void StrokePolyline(cairo_t* cr, std::initializer_list<std::pair<double, double>> points, double width, Rgba c);

// xorshift32: the same sequence wherever it runs, unlike the standard distributions.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next();
  // In [lo, hi).
  double Uniform(double lo, double hi);

 private:
  uint32_t state_;
};

}  // namespace skin_art
