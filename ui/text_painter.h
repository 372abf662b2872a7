// Text set with pango in the kit's one typeface, which holds the CJK characters of the windows'
// texts as well as Latin ones.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/geometry.h"
#include "ui/text_style.h"

namespace ui {

inline constexpr char kFontFamily[] = "WenQuanYi Micro Hei";

// The family the font configuration gives for kFontFamily: kFontFamily itself when it is installed.
std::string ResolvedFontFamily();

// How many characters of UTF-8 `text` the kit's fonts have no glyph for (drawn as boxes).
int MissingGlyphs(std::string_view text);

// Lays out UTF-8 `text` in `rect` as `style` says and draws it in `color`, clipped to `rect`. The
// first call checks the typeface and logs one line when another one stands in for it.
void PaintText(cairo_t* cr, std::string_view text, const Rect& rect, const TextStyle& style, uint32_t color);

}  // namespace ui
