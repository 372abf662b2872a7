// A PNG's chunks, walked from its signature to its end chunk as the decoder reads them, to hand the
// decoder only work bounded by the picture's size: the decoder inflates the whole zlib stream of the
// image data, however much of it comes after the last row, and every compressed text chunk (up to a
// thousand, each up to 8 MB inflated), and a chunk costs it far more than its bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ui {

// The most chunks of a PNG the kit decodes. The decoder's cost a chunk is many times its bytes' (32 MiB
// of empty chunks take it most of a second), and encoders write image data in chunks of 8 KiB or more,
// or a row a chunk at the least.
inline constexpr size_t kMaxPngChunks = 65536;

// The file as the decoder is to read it, in pieces: every chunk up to the end chunk but the compressed
// text and colour profile chunks (zTXt, iTXt, iCCP), which the kit does not use. None when the chunks
// do not walk (a length past the end, no header chunk first or one that does not read, no image data,
// no end chunk), when there are more than kMaxPngChunks, or when the image data inflates to more bytes
// than the rows the header gives.
std::optional<std::vector<std::string_view>> PngStreamForDecoder(std::string_view bytes);

}  // namespace ui
