// An .ico file from square pictures: every image is a 32-bit bitmap with its transparency mask,
// the form that every icon reader takes (some cannot read the PNG form). Images stay in the
// order given; readers that take the first entry get the first.
#pragma once

#include <string>
#include <vector>

#include "tools/skin_art/canvas.h"

namespace skin_art {

std::string IcoBytes(const std::vector<const Canvas*>& images);

}  // namespace skin_art
