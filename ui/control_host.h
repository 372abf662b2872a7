// The window a control tree belongs to, as its controls see it.
#pragma once

#include "ui/notification.h"

namespace ui {

class ControlHost {
 public:
  // Something visible changed: the window's frame is to be drawn again.
  virtual void Invalidate() = 0;
  // A size, padding or visibility changed: the layout is to be computed again.
  virtual void InvalidateLayout() = 0;
  // Hands a notification to the window's receiver.
  virtual void SendNotify(Notification& notification) = 0;

 protected:
  ~ControlHost() = default;
};

}  // namespace ui
