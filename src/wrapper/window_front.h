// Finding another process's window by its class and bringing it to the front.
#pragma once

#include "platform/core/wide_text.h"

namespace wrapper {

// Shows the newest window of `window_class` on the machine normally and brings it to the
// foreground; false when there is none.
bool BringWindowToFront(platform::WStringView window_class);

}  // namespace wrapper
