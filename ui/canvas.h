// What controls draw with: a cairo context over the window's frame, with the kit's pictures and text.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string_view>

#include "ui/geometry.h"
#include "ui/text_style.h"

namespace ui {

class Canvas {
 public:
  explicit Canvas(cairo_t* cr) : cr_(cr) {}

  cairo_t* cr() const { return cr_; }

  // Fills `rect` with a 0xAARRGGBB colour (nothing for a fully transparent one).
  void Fill(const Rect& rect, uint32_t color);
  // The picture stretched over `rect`; false when the picture cannot be had (the image store has
  // logged why).
  bool DrawImage(std::string_view name, const Rect& rect);
  // UTF-8 text laid out in `rect` and clipped to it.
  void DrawText(std::string_view text, const Rect& rect, const TextStyle& style, uint32_t color);

  // Drawing from here to the matching PopClip stays inside `rect` (and inside any clip before it).
  void PushClip(const Rect& rect);
  void PopClip();

 private:
  cairo_t* cr_;
};

// Sets the cairo source to a 0xAARRGGBB colour.
void SetSourceColor(cairo_t* cr, uint32_t color);

}  // namespace ui
