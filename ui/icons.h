// Window icons from the bytes of an .ico file (an icon group) or a PNG.
#pragma once

#include <optional>
#include <string_view>

#include "ui/image.h"

namespace ui {

// The big (32-pixel) and small (16-pixel) icons: from an .ico, the picture of that size, else the
// nearest larger one, else the largest; a PNG serves as both. None for anything else, or a damaged
// file.
std::optional<IconSet> DecodeIcons(std::string_view bytes);

}  // namespace ui
