// The value forms of skin attributes. Each parser answers none for a malformed value, which the skin
// reader reports and skips.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/geometry.h"

namespace ui {

// A whole number (leading and trailing blanks allowed), e.g. "16", "-4".
std::optional<int> ParseInt(std::string_view text);
// "true" or "false".
std::optional<bool> ParseBool(std::string_view text);
// "l,t,r,b", e.g. padding="0,8,8,0".
std::optional<Edges> ParseEdges(std::string_view text);
// "w,h", e.g. size="464,220"; both at least 0.
std::optional<Size> ParseSize(std::string_view text);
// "#AARRGGBB" (or "#RRGGBB", taken as opaque) to 0xAARRGGBB.
std::optional<uint32_t> ParseColor(std::string_view text);

}  // namespace ui
