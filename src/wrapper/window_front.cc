#include "src/wrapper/window_front.h"

#include "base/log.h"
#include "base/text_conv.h"

bool BringWindowToFront(platform::WStringView window_class) {
  TLOG("windows are not built yet; no window of class {} to bring to the front", WideToUtf8(window_class));
  return false;
}
