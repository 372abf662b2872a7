// How a control sets its text.
#pragma once

namespace ui {

enum class Align { kLeft, kCenter, kRight };
enum class VAlign { kTop, kCenter, kBottom };

struct TextStyle {
  int font_size = 12;  // pixels
  bool bold = false;
  Align align = Align::kLeft;
  VAlign valign = VAlign::kCenter;
  // Breaks lines at word boundaries, and between any two characters where a word is longer than the
  // line (CJK text has no blanks).
  bool word_wrap = false;
  // A text that does not fit ends in "…" instead of being cut off.
  bool end_ellipsis = false;
};

}  // namespace ui
