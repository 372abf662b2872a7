#include "ui/picture_header.h"

#include <algorithm>
#include <cstdlib>

namespace ui {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

uint32_t Byte(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }
uint32_t BigEndian16(std::string_view b, size_t at) { return Byte(b, at) << 8 | Byte(b, at + 1); }
uint32_t BigEndian32(std::string_view b, size_t at) { return BigEndian16(b, at) << 16 | BigEndian16(b, at + 2); }
uint32_t LittleEndian16(std::string_view b, size_t at) { return Byte(b, at) | Byte(b, at + 1) << 8; }
uint32_t LittleEndian32(std::string_view b, size_t at) {
  return LittleEndian16(b, at) | LittleEndian16(b, at + 2) << 16;
}

std::optional<PictureHeader> Sized(PictureFormat format, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  return PictureHeader{format, width, height};
}

// The IHDR chunk, which must come first.
std::optional<PictureHeader> PngHeader(std::string_view b) {
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return Sized(PictureFormat::kPng, BigEndian32(b, 16), BigEndian32(b, 20));
}

// The core header of old (12 bytes, unsigned 16-bit sizes) or any later info header (40 bytes and
// more, signed 32-bit sizes; a negative height is a picture stored top down).
std::optional<PictureHeader> BmpHeader(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  const uint32_t header_size = LittleEndian32(b, 14);
  if (header_size == 12) return Sized(PictureFormat::kBmp, LittleEndian16(b, 18), LittleEndian16(b, 20));
  if (header_size < 40) return std::nullopt;
  const auto width = static_cast<int32_t>(LittleEndian32(b, 18));
  const auto height = static_cast<int32_t>(LittleEndian32(b, 22));
  if (height == INT32_MIN) return std::nullopt;
  return Sized(PictureFormat::kBmp, width, std::abs(height));
}

bool IsStartOfFrame(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The first frame header, found by walking the segments from the start as the decoder does. The
// decoder would skip stray bytes between segments and look further; such a file is refused here, so
// that no frame the walk did not see can be decoded.
std::optional<PictureHeader> JpegHeader(std::string_view b) {
  size_t at = 2;
  while (at < b.size()) {
    if (Byte(b, at) != 0xFF) return std::nullopt;
    while (at < b.size() && Byte(b, at) == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return std::nullopt;
    const uint32_t marker = Byte(b, at++);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a segment
    // A second start, the end, the scan or a stuffed zero before any frame: no picture.
    if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (b.size() - at < 2) return std::nullopt;
    const size_t length = BigEndian16(b, at);
    if (length < 2 || length > b.size() - at) return std::nullopt;
    if (IsStartOfFrame(marker)) {
      if (length < 7) return std::nullopt;
      return Sized(PictureFormat::kJpeg, BigEndian16(b, at + 5), BigEndian16(b, at + 3));
    }
    at += length;
  }
  return std::nullopt;
}

// Every picture of the directory, wherever the decoder's choice among them falls: a PNG by its
// IHDR, an old-style bitmap by its info header (which counts the mask's rows in its height).
std::optional<PictureHeader> IcoHeader(std::string_view b) {
  constexpr size_t kDirectorySize = 6;
  constexpr size_t kEntrySize = 16;
  const size_t count = LittleEndian16(b, 4);
  if (count == 0 || b.size() < kDirectorySize + count * kEntrySize) return std::nullopt;
  PictureHeader largest{PictureFormat::kIco};
  for (size_t i = 0; i < count; ++i) {
    const uint32_t offset = LittleEndian32(b, kDirectorySize + i * kEntrySize + 12);
    if (offset >= b.size()) return std::nullopt;
    const std::string_view picture = b.substr(offset);
    std::optional<PictureHeader> size;
    if (picture.starts_with(kPngSignature)) {
      size = PngHeader(picture);
    } else if (picture.size() >= 12 && LittleEndian32(picture, 0) == 40) {
      const auto width = static_cast<int32_t>(LittleEndian32(picture, 4));
      const auto height = static_cast<int32_t>(LittleEndian32(picture, 8));
      if (height >= 0) size = Sized(PictureFormat::kIco, width, height / 2);
    }
    if (!size) return std::nullopt;
    largest.width = std::max(largest.width, size->width);
    largest.height = std::max(largest.height, size->height);
  }
  return largest;
}

}  // namespace

std::optional<PictureHeader> ReadPictureHeader(std::string_view b) {
  if (b.starts_with(kPngSignature)) return PngHeader(b);
  if (b.size() >= 3 && Byte(b, 0) == 0xFF && Byte(b, 1) == 0xD8 && Byte(b, 2) == 0xFF) return JpegHeader(b);
  if (b.starts_with("BM")) return BmpHeader(b);
  if (b.size() >= 6 && LittleEndian16(b, 0) == 0 && LittleEndian16(b, 2) == 1) return IcoHeader(b);
  return std::nullopt;
}

}  // namespace ui
