// What a picture's bytes say, read before anything is decoded: its format, its size as the decoder of
// that format will take it, and for a JPEG its scans. A small file can claim a size that takes
// gigabytes and seconds to decode, or hold thousands of scans that each take a pass over the whole
// picture, so the kit decodes only pictures whose header it has read and judged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

// The formats the kit decodes, each known by its first bytes. Anything else is never decoded.
enum class PictureFormat { kPng, kJpeg, kBmp, kIco };

struct PictureHeader {
  PictureFormat format;
  // For an icon file, the largest width and the largest height among its pictures.
  int64_t width = 0;
  int64_t height = 0;
  // For a JPEG, the scans its decoder reads (jpeg_markers.h); 0 for the other formats.
  int64_t scans = 0;
};

// None when the bytes are in no format the kit decodes, or their header does not read (a JPEG whose
// markers do not walk to its end, an icon whose pictures lie outside the file, a size of 0...), or
// their structure would have the decoder work past what the size says: a JPEG coded in a way the kit
// does not decode (arithmetic coding above all), a run-length bitmap whose runs write more pixels
// than it holds.
std::optional<PictureHeader> ReadPictureHeader(std::string_view bytes);

}  // namespace ui
