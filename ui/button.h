// A control that takes clicks, with a picture per state: normal, hot (under the mouse), pushed and
// disabled. A state without its own picture shows the normal one.
#pragma once

#include <string>

#include "ui/label.h"

namespace ui {

class Button : public Label {
 public:
  explicit Button(std::string_view kind = "Button");

  const std::string& GetNormalImage() const { return normal_image_; }
  void SetNormalImage(std::string_view name);
  const std::string& GetHotImage() const { return hot_image_; }
  void SetHotImage(std::string_view name);
  const std::string& GetPushedImage() const { return pushed_image_; }
  void SetPushedImage(std::string_view name);
  const std::string& GetDisabledImage() const { return disabled_image_; }
  void SetDisabledImage(std::string_view name);

  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  bool TakesClicks() const override { return true; }
  // Sends "click".
  void Activate() override;

 protected:
  void PaintStatus(Canvas& canvas) override;
  // The state picture for now; empty for none.
  virtual const std::string& StateImage() const;

 private:
  std::string normal_image_;
  std::string hot_image_;
  std::string pushed_image_;
  std::string disabled_image_;
};

}  // namespace ui
