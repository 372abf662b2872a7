/*
 * Label draws its own text through Control's DrawOwnText.
 */
#include "ui/label.h"

namespace ui {

Label::Label(std::string_view kind) : Control(kind) {}

void Label::PaintText(Canvas& canvas) { DrawOwnText(canvas); }

}  // namespace ui
