// Finding another process's window by its class and bringing it to the front.
#pragma once

#include "platform/core/wide_text.h"

// Shows the first window of `window_class` normally and brings it to the foreground; false when
// there is none. Windows are not built yet: this only logs and answers false.
bool BringWindowToFront(platform::WStringView window_class);
