// A progress bar: its background, then the part that the value fills, from the left, in the fore
// picture (stretched over the whole bar and cut at the value) or the fore colour.
#pragma once

#include <string>

#include "ui/label.h"

namespace ui {

class Progress : public Label {
 public:
  Progress();

  int GetValue() const { return value_; }
  // Kept within the range.
  void SetValue(int value);

  const std::string& GetForeImage() const { return fore_image_; }
  void SetForeImage(std::string_view name);

  AttributeResult SetAttribute(std::string_view name, std::string_view value) override;
  void Arrange(const Rect& rect) override;

 protected:
  void PaintStatus(Canvas& canvas) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::string fore_image_;
  uint32_t fore_color_ = 0;
};

}  // namespace ui
