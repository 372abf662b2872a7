// A text, and with a background picture a picture holder.
#pragma once

#include "ui/control.h"

namespace ui {

class Label : public Control {
 public:
  explicit Label(std::string_view kind = "Label");

 protected:
  void PaintText(Canvas& canvas) override;
};

}  // namespace ui
