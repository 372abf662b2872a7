#include "ui/jpeg_markers.h"

#include <cstring>

namespace ui {
namespace {

constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;

bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Baseline, extended sequential and progressive, all with Huffman tables.
bool IsHuffmanFrame(uint8_t marker) { return marker <= 0xC2; }

// Markers that stand alone, without a length or a segment: the restarts and the temporary marker.
bool IsStandalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

uint8_t Byte(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

// Past the entropy-coded data that follows a scan's header, to the 0xFF of the next marker that ends
// it. A 0xFF in the data is followed by a stuffed zero, and restart markers stand within the data.
bool SkipEntropyCodedData(std::string_view b, size_t& at) {
  while (at < b.size()) {
    const void* found = std::memchr(b.data() + at, 0xFF, b.size() - at);
    if (found == nullptr) return false;
    size_t next = static_cast<const char*>(found) - b.data() + 1;
    while (next < b.size() && Byte(b, next) == 0xFF) ++next;  // fill bytes
    if (next >= b.size()) return false;
    if (Byte(b, next) != 0x00 && !IsStandalone(Byte(b, next))) {
      at = next - 1;
      return true;
    }
    at = next + 1;
  }
  return false;
}

}  // namespace

std::optional<JpegLayout> WalkJpegMarkers(std::string_view b) {
  if (b.size() < 2 || Byte(b, 0) != 0xFF || Byte(b, 1) != kStartOfImage) return std::nullopt;
  std::optional<JpegLayout> layout;
  int64_t scans = 0;
  size_t at = 2;
  while (true) {
    if (at >= b.size() || Byte(b, at) != 0xFF) return std::nullopt;
    while (at < b.size() && Byte(b, at) == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return std::nullopt;
    const uint8_t marker = Byte(b, at++);
    if (IsStandalone(marker)) continue;
    if (marker == kEndOfImage) {
      if (!layout || scans == 0) return std::nullopt;
      layout->scans = scans;
      return layout;
    }
    if (marker == 0x00 || marker == kStartOfImage) return std::nullopt;
    if (b.size() - at < 2) return std::nullopt;
    const size_t length = Byte(b, at) << 8 | Byte(b, at + 1);
    if (length < 2 || length > b.size() - at) return std::nullopt;
    if (IsStartOfFrame(marker)) {
      if (layout || !IsHuffmanFrame(marker) || length < 7) return std::nullopt;
      layout = JpegLayout{Byte(b, at + 5) << 8 | Byte(b, at + 6), Byte(b, at + 3) << 8 | Byte(b, at + 4)};
    }
    at += length;
    if (marker == kStartOfScan) {
      if (!layout) return std::nullopt;
      ++scans;
      if (!SkipEntropyCodedData(b, at)) return std::nullopt;
    }
  }
}

}  // namespace ui
