// The value forms of skin attributes. Each parser answers none for a malformed value, which the skin
// reader reports and skips.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/geometry.h"

namespace ui {

// The largest pixel measure a skin may give (a size, extent, margin, position, corner, caption or
// font size): past it a value is malformed, so no skin asks for a window or a drawing beyond any
// screen.
inline constexpr int kMaxSkinPixels = 4096;

// A whole number (leading and trailing blanks allowed), e.g. "16", "-4".
std::optional<int> ParseInt(std::string_view text);
// "true" or "false".
std::optional<bool> ParseBool(std::string_view text);
// A whole number of pixels from 0 to kMaxSkinPixels, e.g. caption="48".
std::optional<int> ParsePixels(std::string_view text);
// "l,t,r,b", e.g. padding="0,8,8,0"; each within kMaxSkinPixels either side of 0.
std::optional<Edges> ParseEdges(std::string_view text);
// "w,h", e.g. size="464,220"; both from 0 to kMaxSkinPixels.
std::optional<Size> ParseSize(std::string_view text);
// "#AARRGGBB" (or "#RRGGBB", taken as opaque) to 0xAARRGGBB.
std::optional<uint32_t> ParseColor(std::string_view text);

}  // namespace ui
