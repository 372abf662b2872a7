// Every painter of the skins' pictures and the window icon. Each paints the whole picture of the
// size it is given, on a transparent canvas.
#pragma once

#include <cairo.h>

namespace skin_art {

enum class State { kNormal, kHover, kDisabled };

// Windows and boxes (backgrounds.cc).
void PaintWindowBackground(cairo_t* cr, int width, int height);
void PaintBoxBackground(cairo_t* cr, int width, int height);

// The installing card's four slides (carousel.cc).
void PaintCarouselSlide(cairo_t* cr, int width, int height, int index);

// Buttons, check boxes and small glyphs (controls.cc).
void PaintAccentButton(cairo_t* cr, int width, int height, double radius, State state);
void PaintQuietButton(cairo_t* cr, int width, int height, double radius, State state);
// The install button; `download_glyph` puts a download sign where the app form's text padding
// leaves room on the left.
void PaintInstallButton(cairo_t* cr, int width, int height, State state, bool download_glyph);
void PaintCloseButton(cairo_t* cr, int size, State state);
void PaintMinimiseButton(cairo_t* cr, int size, State state);
void PaintExpander(cairo_t* cr, int size, bool points_up, State state);
void PaintCarouselDot(cairo_t* cr, int size, bool lit);
void PaintFeedbackIcon(cairo_t* cr, int size);
void PaintCheckBox(cairo_t* cr, int size, bool selected, State state);
void PaintProgressTrack(cairo_t* cr, int width, int height);
void PaintProgressFill(cairo_t* cr, int width, int height);

// The product's logo in its places, and the window icon (brand.cc).
void PaintTitleLogo(cairo_t* cr, int width, int height);
void PaintStartLogo(cairo_t* cr, int width, int height);
void PaintProductTile(cairo_t* cr, int size);
void PaintDefaultAppTile(cairo_t* cr, int size);
void PaintAppIcon(cairo_t* cr, int size);

}  // namespace skin_art
