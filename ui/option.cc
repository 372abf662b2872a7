/*
 * Option is a check-box button that keeps a selected flag and flips it after Button's own
 * activation. Skin attributes write the flag and the two selected pictures directly, while the
 * setters repaint and SetSelected also notifies. When the option has neither a normal picture nor
 * a selected picture, it paints its own box with a tick at the left and moves its text past the
 * box.
 */
#include "ui/option.h"

#include "platform/core/wide_text.h"
#include "ui/attribute_values.h"

namespace ui {
namespace {

// The self-drawn box's side and the gap after it, in pixels, so text starts 20 pixels in.
constexpr int kBoxSize = 14;
constexpr int kBoxTextGap = 6;

}  // namespace

Option::Option() : Button("Option") {
  TextStyle style = GetTextStyle();
  style.align = Align::kLeft;
  SetTextStyle(style);
}

void Option::SetSelected(bool selected, bool send_event) {
  // An unchanged state neither repaints nor notifies, so repeating a call sends selectchanged once
  // at most.
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  if (send_event) SendNotify(kNotifySelectChanged);
}

void Option::SetSelectedImage(std::string_view name) {
  selected_image_ = name;
  Invalidate();
}

void Option::SetSelectedHotImage(std::string_view name) {
  selected_hot_image_ = name;
  Invalidate();
}

AttributeResult Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") {
    std::optional<bool> selected = ParseBool(value);
    if (!selected) return AttributeResult::kBadValue;
    // Unlike SetSelected, this neither repaints nor sends selectchanged.
    selected_ = *selected;
    return AttributeResult::kSet;
  }
  if (name == "selectedimage") {
    selected_image_ = value;
    return AttributeResult::kSet;
  }
  if (name == "selectedhotimage") {
    selected_hot_image_ = value;
    return AttributeResult::kSet;
  }
  return Button::SetAttribute(name, value);
}

void Option::Activate() {
  // Button's activation runs first; the flip and its selectchanged follow it.
  Button::Activate();
  SetSelected(!selected_);
}

const std::string& Option::StateImage() const {
  // Selected pictures apply only when selected and enabled; each empty one falls back in turn to
  // the next, then to Button's choice.
  if (selected_ && IsEnabledInTree()) {
    if ((IsHot() || IsPushed()) && !selected_hot_image_.empty()) return selected_hot_image_;
    if (!selected_image_.empty()) return selected_image_;
  }
  return Button::StateImage();
}

bool Option::DrawsOwnBox() const { return GetNormalImage().empty() && selected_image_.empty(); }

void Option::PaintStatus(Canvas& canvas) {
  if (!DrawsOwnBox()) {
    Button::PaintStatus(canvas);
    return;
  }
  const Rect& pos = GetPos();
  const double x = pos.x + 0.5;
  // Vertically centred, with half a pixel put on 1-pixel lines to land them on pixel centres: a
  // height of 20 gives y = pos.y + 3 + 0.5.
  const double y = pos.y + (pos.height - kBoxSize) / 2 + 0.5;
  cairo_t* cr = canvas.cr();
  const uint32_t color = CurrentTextColor();
  cairo_save(cr);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, x, y, kBoxSize - 1, kBoxSize - 1);
  SetSourceColor(cr, color);
  if (selected_) {
    // The fill uses up the rectangle path, so the stroke below draws the tick alone; when
    // unselected, that stroke outlines the box instead.
    cairo_fill(cr);
    // The tick, dark on the filled box.
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, x + 2.5, y + 6.5);
    cairo_line_to(cr, x + 5.5, y + 9.5);
    cairo_line_to(cr, x + 10.5, y + 3.5);
    SetSourceColor(cr, 0xE0101010);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Option::PaintText(Canvas& canvas) {
  if (GetText().empty()) return;
  Rect area = GetPos().Inset(GetTextPadding());
  // The text moves right by 14 + 6 = 20 pixels only when the box is drawn.
  if (DrawsOwnBox()) area = area.Inset({kBoxSize + kBoxTextGap, 0, 0, 0});
  canvas.DrawText(platform::Utf16ToUtf8(GetText()), area, GetTextStyle(), CurrentTextColor());
}

}  // namespace ui
