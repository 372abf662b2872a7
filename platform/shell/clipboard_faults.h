// The fault switch shared by the clipboard and its memory blocks.
#pragma once

#include <string_view>

namespace platform {

// machine.json "clipboard_fail": a call name, or a list of them, that fail.
bool ClipboardCallFails(std::string_view call);

}  // namespace platform
