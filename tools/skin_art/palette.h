// The skins' colours: a dark window, light blue accents, and the text colours the skins use
// (white titles, #BDBCBF content) so that pictures and texts sit together.
#pragma once

#include "tools/skin_art/canvas.h"

namespace skin_art::palette {

inline constexpr Rgba kNight = Hex(0x12141B);
inline constexpr Rgba kBase = Hex(0x191C26);
inline constexpr Rgba kRaised = Hex(0x2C3142);
inline constexpr Rgba kLine = Hex(0x444A5E);
inline constexpr Rgba kDim = Hex(0x6E7385);
inline constexpr Rgba kContent = Hex(0xBDBCBF);
inline constexpr Rgba kWhite = Hex(0xFFFFFF);

inline constexpr Rgba kAccent = Hex(0x5B9BFF);
inline constexpr Rgba kAccentDeep = Hex(0x3C78EE);
inline constexpr Rgba kAccentLight = Hex(0x9CC8FF);
inline constexpr Rgba kTeal = Hex(0x4FD1C5);
inline constexpr Rgba kViolet = Hex(0x8B7CF6);
inline constexpr Rgba kCoral = Hex(0xFF8A7A);
inline constexpr Rgba kDanger = Hex(0xE5484D);

}  // namespace skin_art::palette
