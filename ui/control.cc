/*
 * Holds what every control shares and reads its skin attributes. Setters change a field only when
 * it differs, then ask the host to redraw, or to lay out again when size, margins or visibility
 * change. Enabled and visible are checked up the parent chain. Painting clips to the control's
 * place and draws background, status and text. Requests to the host are dropped while no host is
 * attached.
 */
#include "ui/control.h"

#include "platform/core/wide_text.h"
#include "ui/attribute_values.h"

namespace ui {
namespace {

template <typename T>
AttributeResult Store(const std::optional<T>& parsed, T& target) {
  if (!parsed) return AttributeResult::kBadValue;
  target = *parsed;
  return AttributeResult::kSet;
}

// "fill" maps to 0, the extent that makes a container share out its free room; an explicit 0
// pixels means fill as well.
std::optional<int> ParseExtent(std::string_view text) {
  if (text == "fill") return 0;
  return ParsePixels(text);
}

std::optional<Align> ParseAlign(std::string_view text) {
  if (text == "left") return Align::kLeft;
  if (text == "center") return Align::kCenter;
  if (text == "right") return Align::kRight;
  return std::nullopt;
}

std::optional<VAlign> ParseVAlign(std::string_view text) {
  if (text == "top") return VAlign::kTop;
  if (text == "center") return VAlign::kCenter;
  if (text == "bottom") return VAlign::kBottom;
  return std::nullopt;
}

}  // namespace

Control::Control(std::string_view kind) : kind_(kind) {}

Control::~Control() = default;

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Hiding drops hot and pushed, so a hidden control cannot stay highlighted; showing it again
  // does not bring them back.
  if (!visible_) hot_ = pushed_ = false;
  InvalidateLayout();
}

bool Control::IsShown() const {
  for (const Control* c = this; c != nullptr; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled_) hot_ = pushed_ = false;
  Invalidate();
}

bool Control::IsEnabledInTree() const {
  for (const Control* c = this; c != nullptr; c = c->parent_) {
    if (!c->enabled_) return false;
  }
  return true;
}

void Control::SetText(std::u16string_view text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void Control::SetPadding(const Edges& padding) {
  if (padding_ == padding) return;
  padding_ = padding;
  InvalidateLayout();
}

void Control::SetBkColor(uint32_t color) {
  if (bk_color_ == color) return;
  bk_color_ = color;
  Invalidate();
}

void Control::SetBkImage(std::string_view name) {
  if (bk_image_ == name) return;
  bk_image_ = name;
  Invalidate();
}

void Control::SetTextColor(uint32_t color) {
  text_color_ = color;
  Invalidate();
}

void Control::SetHotTextColor(uint32_t color) {
  hot_text_color_ = color;
  Invalidate();
}

void Control::SetDisabledTextColor(uint32_t color) {
  disabled_text_color_ = color;
  Invalidate();
}

void Control::SetTextPadding(const Edges& padding) {
  text_padding_ = padding;
  Invalidate();
}

void Control::SetTextStyle(const TextStyle& style) {
  text_style_ = style;
  Invalidate();
}

uint32_t Control::CurrentTextColor() const {
  // Disabled outranks hot, and a zero colour falls through; e.g. a hot control under a disabled
  // parent, with disabled colour 0, uses its hot colour.
  if (!IsEnabledInTree() && disabled_text_color_ != 0) return disabled_text_color_;
  if (hot_ && hot_text_color_ != 0) return hot_text_color_;
  return text_color_;
}

// Unlike the setters, attributes write the fields directly and ask the host for nothing; an
// unknown name returns kUnknown, so the reader can tell it from a malformed value.
AttributeResult Control::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "name") {
    name_ = value;
    return AttributeResult::kSet;
  }
  if (name == "text") {
    text_ = platform::Utf8ToUtf16(value);
    return AttributeResult::kSet;
  }
  if (name == "visible") return Store(ParseBool(value), visible_);
  if (name == "enabled") return Store(ParseBool(value), enabled_);
  if (name == "width") return Store(ParseExtent(value), fixed_width_);
  if (name == "height") return Store(ParseExtent(value), fixed_height_);
  if (name == "padding") return Store(ParseEdges(value), padding_);
  if (name == "textpadding") return Store(ParseEdges(value), text_padding_);
  if (name == "float") return Store(ParseBool(value), float_);
  if (name == "pos") {
    std::optional<Edges> e = ParseEdges(value);
    // pos gives corners left,top,right,bottom; e.g. "10,20,110,50" becomes x 10, y 20, width 100,
    // height 30, and a right or bottom before its left or top is refused.
    if (!e || e->right < e->left || e->bottom < e->top) return AttributeResult::kBadValue;
    float_pos_ = {e->left, e->top, e->right - e->left, e->bottom - e->top};
    return AttributeResult::kSet;
  }
  if (name == "bkcolor") return Store(ParseColor(value), bk_color_);
  if (name == "bkimage") {
    bk_image_ = value;
    return AttributeResult::kSet;
  }
  if (name == "textcolor") return Store(ParseColor(value), text_color_);
  if (name == "hottextcolor") return Store(ParseColor(value), hot_text_color_);
  if (name == "disabledtextcolor") return Store(ParseColor(value), disabled_text_color_);
  if (name == "fontsize") {
    std::optional<int> size = ParsePixels(value);
    // ParsePixels accepts 0, but a font size of 0 is refused here.
    if (!size || *size == 0) return AttributeResult::kBadValue;
    text_style_.font_size = *size;
    return AttributeResult::kSet;
  }
  if (name == "bold") return Store(ParseBool(value), text_style_.bold);
  if (name == "align") return Store(ParseAlign(value), text_style_.align);
  if (name == "valign") return Store(ParseVAlign(value), text_style_.valign);
  if (name == "wordwrap") return Store(ParseBool(value), text_style_.word_wrap);
  if (name == "endellipsis") return Store(ParseBool(value), text_style_.end_ellipsis);
  return AttributeResult::kUnknown;
}

void Control::SetHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  Invalidate();
}

void Control::SetPushed(bool pushed) {
  if (pushed_ == pushed) return;
  pushed_ = pushed;
  Invalidate();
}

// An empty name never matches, so unnamed controls cannot be found with "".
Control* Control::FindByName(std::string_view name) { return !name.empty() && name_ == name ? this : nullptr; }

// A control is hit when it is visible and the point lies in the place it was last arranged to;
// containers extend this to their children.
Control* Control::FindAt(Point point) { return visible_ && pos_.Contains(point) ? this : nullptr; }

void Control::Arrange(const Rect& rect) { pos_ = rect; }

void Control::Paint(Canvas& canvas) {
  if (!visible_ || pos_.empty()) return;
  canvas.PushClip(pos_);
  PaintBackground(canvas);
  PaintStatus(canvas);
  PaintText(canvas);
  canvas.PopClip();
}

void Control::AttachHost(ControlHost* host) { host_ = host; }

void Control::Invalidate() {
  if (host_ != nullptr) host_->Invalidate();
}

void Control::InvalidateLayout() {
  if (host_ != nullptr) host_->InvalidateLayout();
}

void Control::SendNotify(const char* type) {
  if (host_ == nullptr) return;
  Notification notification{type, this, 0};
  host_->SendNotify(notification);
}

// The colour goes first and the background picture over it; a colour with alpha 0 draws nothing.
void Control::PaintBackground(Canvas& canvas) {
  canvas.Fill(pos_, bk_color_);
  if (!bk_image_.empty()) canvas.DrawImage(bk_image_, pos_);
}

void Control::DrawOwnText(Canvas& canvas) {
  if (text_.empty()) return;
  // The text is laid out in the control's place less the text padding, in the colour for its
  // present state.
  canvas.DrawText(platform::Utf16ToUtf8(text_), pos_.Inset(text_padding_), text_style_, CurrentTextColor());
}

}  // namespace ui
