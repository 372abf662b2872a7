/*
 * Converts the wide class name to UTF-8 and asks the ui layer to raise a window of that class,
 * logging when there is none.
 */
#include "src/wrapper/window_front.h"

#include "base/log.h"
#include "base/text_conv.h"
#include "ui/window_base.h"

namespace wrapper {

bool BringWindowToFront(platform::WStringView window_class) {
  const std::string class_name = base::WideToUtf8(window_class);
  if (ui::BringWindowToFront(class_name)) return true;
  TLOG("no window of class {} to bring to the front", class_name);
  return false;
}

}  // namespace wrapper
