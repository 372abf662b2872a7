// A check box: a button that keeps a selected state. A user's click sends "click" while the option
// still shows its old state, then flips it, which sends "selectchanged".
#pragma once

#include "ui/button.h"

namespace ui {

class Option : public Button {
 public:
  Option();

  bool IsSelected() const { return selected_; }
  // With `send_event`, a change sends "selectchanged".
  void SetSelected(bool selected, bool send_event = true);

  const std::string& GetSelectedImage() const { return selected_image_; }
  void SetSelectedImage(std::string_view name);
  const std::string& GetSelectedHotImage() const { return selected_hot_image_; }
  void SetSelectedHotImage(std::string_view name);

  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  void Activate() override;

 protected:
  const std::string& StateImage() const override;
  void PaintStatus(Canvas& canvas) override;
  void PaintText(Canvas& canvas) override;

 private:
  // Without pictures the option draws its own box at its left edge, its text after it.
  bool DrawsOwnBox() const;

  bool selected_ = false;
  std::string selected_image_;
  std::string selected_hot_image_;
};

}  // namespace ui
