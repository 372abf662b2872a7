/*
 * Progress is a bar whose value fills the left part of its rectangle with the fore colour and the
 * fore picture. Skin attributes write min, max and value raw, in any order. Arrange then makes max
 * exceed min and clamps the value, so painting after placement never divides by zero.
 */
#include "ui/progress.h"

#include <algorithm>

#include "ui/attribute_values.h"

namespace ui {

Progress::Progress() : Label("Progress") {
  TextStyle style = GetTextStyle();
  style.align = Align::kCenter;
  SetTextStyle(style);
}

void Progress::SetValue(int value) {
  // With a range of 0..100, SetValue(150) stores 100, and a second SetValue(150) then changes
  // nothing.
  value = std::clamp(value, min_, max_);
  if (value_ == value) return;
  value_ = value;
  Invalidate();
}

void Progress::SetForeImage(std::string_view name) {
  fore_image_ = name;
  Invalidate();
}

AttributeResult Progress::SetAttribute(std::string_view name, std::string_view value) {
  // The three integer attributes share one path: the chosen field's address, or null for any other
  // name.
  int* number = name == "min" ? &min_ : name == "max" ? &max_ : name == "value" ? &value_ : nullptr;
  if (number != nullptr) {
    std::optional<int> parsed = ParseInt(value);
    if (!parsed) return AttributeResult::kBadValue;
    *number = *parsed;
    return AttributeResult::kSet;
  }
  if (name == "foreimage") {
    fore_image_ = value;
    return AttributeResult::kSet;
  }
  if (name == "forecolor") {
    std::optional<uint32_t> color = ParseColor(value);
    if (!color) return AttributeResult::kBadValue;
    fore_color_ = *color;
    return AttributeResult::kSet;
  }
  return Label::SetAttribute(name, value);
}

void Progress::Arrange(const Rect& rect) {
  // The skin may give min, max and value in any order; they are made consistent once placed.
  max_ = std::max(max_, min_ + 1);
  value_ = std::clamp(value_, min_, max_);
  Label::Arrange(rect);
}

void Progress::PaintStatus(Canvas& canvas) {
  const Rect& pos = GetPos();
  // The 64-bit product keeps the width times the value span from overflowing: width 200, range
  // 0..100, value 30 gives 200 * 30 / 100 = 60.
  const int filled = static_cast<int>(static_cast<int64_t>(pos.width) * (value_ - min_) / (max_ - min_));
  if (filled <= 0) return;
  canvas.PushClip({pos.x, pos.y, filled, pos.height});
  // Colour and picture cover the whole bar and the clip cuts them at the filled width, so the
  // picture is cut, not squeezed.
  canvas.Fill(pos, fore_color_);
  if (!fore_image_.empty()) canvas.DrawImage(fore_image_, pos);
  canvas.PopClip();
}

}  // namespace ui
