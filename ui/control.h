// A control of a skin: the box every kind shares (name, visibility, enabled state, size, margins,
// background, text and its look) and the hooks the kinds fill in (drawing, clicks). A control
// belongs to one window's tree and is used on that window's UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/canvas.h"
#include "ui/control_host.h"
#include "ui/geometry.h"
#include "ui/text_style.h"

namespace ui {

enum class AttributeResult {
  kSet,
  kUnknown,   // the kind has no attribute of that name
  kBadValue,  // the value is malformed; nothing changed
};

class Control {
 public:
  explicit Control(std::string_view kind = "Control");
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The skin element it came from: "Control", "Label", "Button", "Option", "Edit", "Progress",
  // "VerticalLayout", "HorizontalLayout".
  const std::string& kind() const { return kind_; }
  const std::string& name() const { return name_; }
  Control* parent() const { return parent_; }

  bool IsVisible() const { return visible_; }
  void SetVisible(bool visible);
  // It and every container above it are visible.
  bool IsShown() const;
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // It and every container above it are enabled.
  bool IsEnabledInTree() const;

  const std::u16string& GetText() const { return text_; }
  void SetText(std::u16string_view text);

  // The outer margin: room kept free around the control in its container's flow.
  const Edges& GetPadding() const { return padding_; }
  void SetPadding(const Edges& padding);
  // A fixed width or height; 0 takes an equal share of what the fixed ones leave (fill).
  int GetFixedWidth() const { return fixed_width_; }
  int GetFixedHeight() const { return fixed_height_; }
  // A floating control stands at its skin's `pos` within its container, outside the container's flow.
  bool IsFloat() const { return float_; }

  uint32_t GetBkColor() const { return bk_color_; }
  void SetBkColor(uint32_t color);
  const std::string& GetBkImage() const { return bk_image_; }
  void SetBkImage(std::string_view name);

  // Colours 0xAARRGGBB; a hot or disabled colour of 0 means "as the normal one".
  uint32_t GetTextColor() const { return text_color_; }
  void SetTextColor(uint32_t color);
  uint32_t GetHotTextColor() const { return hot_text_color_; }
  void SetHotTextColor(uint32_t color);
  uint32_t GetDisabledTextColor() const { return disabled_text_color_; }
  void SetDisabledTextColor(uint32_t color);
  // Room between the control's edges and its text.
  const Edges& GetTextPadding() const { return text_padding_; }
  void SetTextPadding(const Edges& padding);
  const TextStyle& GetTextStyle() const { return text_style_; }
  void SetTextStyle(const TextStyle& style);
  // The colour its text has now (normal, hot or disabled).
  virtual uint32_t CurrentTextColor() const;

  // Where the last layout put it, in window coordinates.
  const Rect& GetPos() const { return pos_; }

  // A skin attribute by name; the kinds add their own.
  virtual AttributeResult SetAttribute(std::string_view name, std::string_view value);

  // Mouse state, kept by the window's input handling.
  virtual bool TakesClicks() const { return false; }
  bool IsHot() const { return hot_; }
  void SetHot(bool hot);
  bool IsPushed() const { return pushed_; }
  void SetPushed(bool pushed);
  // A click that reached the control (shown, enabled): its notifications go to the window.
  virtual void Activate() {}

  // This control or the first one below it with that name; null when there is none.
  virtual Control* FindByName(std::string_view name);
  // The deepest shown control at `point`; null outside.
  virtual Control* FindAt(Point point);
  // Takes `rect` as its place; containers place their children in it.
  virtual void Arrange(const Rect& rect);
  virtual void Paint(Canvas& canvas);
  // Joins the control (and what it holds) to a window.
  virtual void AttachHost(ControlHost* host);

 protected:
  ControlHost* host() const { return host_; }
  void Invalidate();
  void InvalidateLayout();
  void SendNotify(const char* type);

  virtual void PaintBackground(Canvas& canvas);
  // State pictures and the like, over the background.
  virtual void PaintStatus(Canvas& canvas) {}
  virtual void PaintText(Canvas& canvas) {}
  // The text in the colour it has now, inside the text padding.
  void DrawOwnText(Canvas& canvas);

 private:
  friend class Container;

  std::string kind_;
  std::string name_;
  Control* parent_ = nullptr;
  ControlHost* host_ = nullptr;
  bool visible_ = true;
  bool enabled_ = true;
  std::u16string text_;
  Edges padding_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  bool float_ = false;
  Rect float_pos_;
  uint32_t bk_color_ = 0;
  std::string bk_image_;
  uint32_t text_color_ = 0xFF000000;
  uint32_t hot_text_color_ = 0;
  uint32_t disabled_text_color_ = 0;
  Edges text_padding_;
  TextStyle text_style_;
  bool hot_ = false;
  bool pushed_ = false;
  Rect pos_;
};

}  // namespace ui
