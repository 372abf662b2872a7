// The skin elements that make controls, by element name.
#pragma once

#include <memory>
#include <string_view>

#include "ui/control.h"

namespace ui {

// A new control of that kind; null for a name that is no control.
std::unique_ptr<Control> MakeControl(std::string_view element);

}  // namespace ui
