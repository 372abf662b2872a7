#include "ui/picture_header.h"

#include <algorithm>
#include <cstdlib>

#include "ui/jpeg_markers.h"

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

// The pixels the codes of a run-length bitmap write, read as the decoder reads them, up to the end
// code or the end of the bytes. A run writes all its pixels wherever they fall, in the picture or past
// it, so a few bytes of runs can make seconds of work.
uint64_t RunLengthWrites(std::string_view codes, bool four_bits) {
  uint64_t writes = 0;
  size_t at = 0;
  while (codes.size() - at >= 2) {
    const uint32_t count = Byte(codes, at);
    const uint32_t code = Byte(codes, at + 1);
    at += 2;
    if (count != 0) {
      writes += count;
      continue;
    }
    if (code == 0) continue;  // end of line
    if (code == 1) break;     // end of bitmap
    size_t skip = 2;          // a move, by the two bytes that follow
    if (code > 2) {
      // Pixels as they are, a byte (RLE8) or half of one (RLE4) each, padded to an even count of bytes.
      writes += code;
      const size_t bytes = four_bits ? (code + 1) / 2 : code;
      skip = bytes + bytes % 2;
    }
    at += std::min(skip, codes.size() - at);
  }
  return writes;
}

// The core header of old (12 bytes, unsigned 16-bit sizes) or any later info header (40 bytes and
// more, signed 32-bit sizes; a negative height is a picture stored top down).
std::optional<PictureHeader> BmpHeader(std::string_view b) {
  constexpr uint32_t kRle8 = 1;
  constexpr uint32_t kRle4 = 2;
  if (b.size() < 26) return std::nullopt;
  const uint32_t header_size = LittleEndian32(b, 14);
  if (header_size == 12) return Sized(PictureFormat::kBmp, LittleEndian16(b, 18), LittleEndian16(b, 20));
  if (header_size < 40 || b.size() < 34) return std::nullopt;
  const auto width = static_cast<int32_t>(LittleEndian32(b, 18));
  const auto height = static_cast<int32_t>(LittleEndian32(b, 22));
  if (height == INT32_MIN) return std::nullopt;
  std::optional<PictureHeader> header = Sized(PictureFormat::kBmp, width, std::abs(height));
  const uint32_t compression = LittleEndian32(b, 30);
  if (header && (compression == kRle8 || compression == kRle4)) {
    const size_t pixels_at = std::min<size_t>(LittleEndian32(b, 10), b.size());
    const uint64_t pixels = static_cast<uint64_t>(header->width) * static_cast<uint64_t>(header->height);
    if (RunLengthWrites(b.substr(pixels_at), compression == kRle4) > pixels) return std::nullopt;
  }
  return header;
}

std::optional<PictureHeader> JpegHeader(std::string_view b) {
  const std::optional<JpegLayout> layout = WalkJpegMarkers(b);
  if (!layout) return std::nullopt;
  std::optional<PictureHeader> header = Sized(PictureFormat::kJpeg, layout->width, layout->height);
  if (header) header->scans = layout->scans;
  return header;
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
