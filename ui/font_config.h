// The fonts the kit's text is set in: the kit's own typeface file alone, so that the first text of a
// run does not read the desktop's whole font configuration and sort every font on the machine. A
// character the typeface lacks shows as a box (it holds CJK, Latin and the full-width forms).
#pragma once

#include <pango/pango.h>

namespace ui {

// The typeface's file, as fonts-wqy-microhei installs it.
inline constexpr char kFontFile[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// The calling thread's font map for the kit's text: the fonts of the typeface's folder. Where it holds
// none, the desktop's configuration serves instead (logged once).
PangoFontMap* KitFontMap();

}  // namespace ui
