// What a picture's first bytes say, read before anything is decoded: its format, and its size as
// the decoder of that format will take it. A small file can claim a size that takes gigabytes and
// seconds to decode, so the kit decodes only pictures whose header it has read and judged.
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
};

// None when the bytes are in no format the kit decodes, or their header does not read (a JPEG with
// bytes between its segments, an icon whose pictures lie outside the file, a size of 0...).
std::optional<PictureHeader> ReadPictureHeader(std::string_view bytes);

}  // namespace ui
