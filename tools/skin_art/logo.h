// The product's logo: a diamond of four mosaic tiles, and the "Tessaro" word beside or below it.
#pragma once

#include <cairo.h>

#include <string>

namespace skin_art {

// Empty when the word's face is installed, else why not: another face would change the pictures.
std::string CheckWordmarkFace();

// The mark, fitted into the square at (x, y) with side `size`.
void PaintMark(cairo_t* cr, double x, double y, double size);

// The word at `pixel_size`, its ink's left edge at x and its baseline at `baseline`; its ink width
// is what WordmarkWidth gives.
void PaintWordmark(cairo_t* cr, double x, double baseline, double pixel_size);
double WordmarkWidth(cairo_t* cr, double pixel_size);

}  // namespace skin_art
