// Draws a window's whole frame: the background with rounded corners, the controls, and the soft dark
// edge of the shadow along the border.
#pragma once

#include <cairo.h>

#include "ui/control.h"
#include "ui/skin.h"

namespace ui {

// Draws into `surface` (ARGB32, the window's client size), which is cleared first; outside the
// rounded corners it stays transparent.
void PaintFrame(cairo_surface_t* surface, const WindowFrame& frame, Control& root);

}  // namespace ui
