/*
 * Adds four state pictures to a label, set from the skin or from setters, and turns an activation
 * into a click notification. Painting picks one picture for the present state and stretches it
 * over the control's place; the constructor centres the text.
 */
#include "ui/button.h"

namespace ui {

Button::Button(std::string_view kind) : Label(kind) {
  TextStyle style = GetTextStyle();
  style.align = Align::kCenter;
  SetTextStyle(style);
}

void Button::SetNormalImage(std::string_view name) {
  normal_image_ = name;
  Invalidate();
}

void Button::SetHotImage(std::string_view name) {
  hot_image_ = name;
  Invalidate();
}

void Button::SetPushedImage(std::string_view name) {
  pushed_image_ = name;
  Invalidate();
}

void Button::SetDisabledImage(std::string_view name) {
  disabled_image_ = name;
  Invalidate();
}

AttributeResult Button::SetAttribute(std::string_view name, std::string_view value) {
  // Picks the image field that the attribute names; any other name falls through to Label, so
  // label attributes still apply to buttons.
  std::string* image = name == "normalimage"     ? &normal_image_
                       : name == "hotimage"      ? &hot_image_
                       : name == "pushedimage"   ? &pushed_image_
                       : name == "disabledimage" ? &disabled_image_
                                                 : nullptr;
  if (image == nullptr) return Label::SetAttribute(name, value);
  *image = value;
  return AttributeResult::kSet;
}

void Button::Activate() { SendNotify(kNotifyClick); }

// Disabled outranks pushed, and pushed outranks hot; e.g. a pushed button with only normal and hot
// pictures shows the hot one.
const std::string& Button::StateImage() const {
  if (!IsEnabledInTree() && !disabled_image_.empty()) return disabled_image_;
  if (IsPushed() && !pushed_image_.empty()) return pushed_image_;
  if ((IsHot() || IsPushed()) && !hot_image_.empty()) return hot_image_;
  return normal_image_;
}

void Button::PaintStatus(Canvas& canvas) {
  const std::string& image = StateImage();
  if (!image.empty()) canvas.DrawImage(image, GetPos());
}

}  // namespace ui
