// The pictures that skins and windows name, decoded once and kept for the process. A name is an
// entry of the skin zip (letter case ignored) or an absolute Windows path of the machine (a picture
// downloaded at run time); a file changed on disk is read again. A picture that cannot be had is
// remembered as such in the same way.
#pragma once

#include <string_view>

#include "ui/image.h"

namespace ui {

// Null when the picture cannot be had; the first failure of each name is logged.
Surface LoadImage(std::string_view name);
// Drops what is kept (a new skin zip was handed over).
void ForgetImages();

}  // namespace ui
