// The backend on a display: borderless SDL2 windows, each frame uploaded to a streaming texture.
#pragma once

#include "ui/backend.h"

namespace ui {

// The SDL2 backend for the calling thread: started on first use by the first thread that asks, which
// it then serves alone. Null on any other thread, or when no display answers (the reason logged once).
Backend* SdlBackendForThisThread();
// Whether the process's windows went to a display.
bool SdlBackendStarted();

}  // namespace ui
