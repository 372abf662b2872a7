// What a window's notification receiver gets from its controls.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

class Control;

inline constexpr char kNotifyClick[] = "click";
inline constexpr char kNotifyTimer[] = "timer";
inline constexpr char kNotifySelectChanged[] = "selectchanged";

struct Notification {
  std::string type;          // kNotifyClick, kNotifyTimer or kNotifySelectChanged
  Control* sender = nullptr; // the control that clicked, carries the timer, or changed its selection
  uint32_t timer_id = 0;     // "timer" only
};

}  // namespace ui
