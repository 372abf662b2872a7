// Pictures as cairo image surfaces (ARGB32, premultiplied), shared by reference.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace ui {

using Surface = std::shared_ptr<cairo_surface_t>;

// The largest picture the kit decodes, on either side and in all (2048 x 2048 pixels, 16 MiB
// decoded): pictures may come from downloads. The skins' largest is 664 x 596, a carousel slide
// shows 664 x 355 and an app icon is a small picture, so every picture sent for them fits with room
// to spare.
inline constexpr uint32_t kMaxPictureSide = 8192;
inline constexpr uint64_t kMaxPicturePixels = uint64_t{2048} * 2048;
// The most scans of a JPEG the kit decodes. The decoder makes a pass over every block of the picture
// for each scan, a few bytes can make a scan, and the decoding runs on the UI thread: at this bound a
// 2048 x 2048 picture built to cost the most takes 0.15 to 0.4 s (tools/bench_pictures), at 100 it
// took up to half a second. Encoders write 1 (sequential) to a few dozen: 6 to 18 with the JPEG
// library's own progression, about 10 from the optimisers.
inline constexpr int64_t kMaxJpegScans = 64;
// The largest picture file (or skin zip entry) the kit reads.
inline constexpr size_t kMaxPictureBytes = 32u << 20;

// Takes over `surface`; null when it is null or in an error state.
Surface AdoptSurface(cairo_surface_t* surface);
// A new transparent ARGB32 surface; null when the size is empty.
Surface NewSurface(int width, int height);
// A PNG's bytes decoded; null when they are not a PNG, the size its header gives is beyond the
// bounds above, or its chunks would have the decoder inflate past its rows (png_chunks.h); then
// nothing is decoded.
Surface DecodePng(std::string_view bytes);
// A PNG, JPEG, BMP or ICO picture decoded, under the same rules (picture_header.h), a JPEG of more
// scans than the bound above refused too; null for any other format.
Surface DecodePicture(std::string_view bytes);

// How often pictures were looked at (DecodePng or DecodePicture called) and how often a decoder
// then ran, since the process began: a test's window on the work done.
struct DecodeCounts {
  uint64_t examined = 0;
  uint64_t decoded = 0;
};
DecodeCounts DecodeCountsForTesting();

// A window's icons: the big one for the task switcher, the small one for the caption.
struct IconSet {
  Surface big;
  Surface small;
};

}  // namespace ui
