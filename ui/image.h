// Pictures as cairo image surfaces (ARGB32, premultiplied), shared by reference.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace ui {

using Surface = std::shared_ptr<cairo_surface_t>;

// The largest picture the kit decodes, on either side: pictures may come from downloads.
inline constexpr uint32_t kMaxPictureSide = 8192;
// The largest picture file (or skin zip entry) the kit reads.
inline constexpr size_t kMaxPictureBytes = 32u << 20;

// Takes over `surface`; null when it is null or in an error state.
Surface AdoptSurface(cairo_surface_t* surface);
// A new transparent ARGB32 surface; null when the size is empty.
Surface NewSurface(int width, int height);
// A PNG's bytes decoded; null when they are not a PNG or its size is beyond kMaxPictureSide.
Surface DecodePng(std::string_view bytes);
// A picture in any format the image library reads (PNG, JPEG, BMP, ICO...); null when none does.
Surface DecodePicture(std::string_view bytes);

// A window's icons: the big one for the task switcher, the small one for the caption.
struct IconSet {
  Surface big;
  Surface small;
};

}  // namespace ui
