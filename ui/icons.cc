/*
 * Picks, for each of the two icon sizes, the .ico entry that suits it best and decodes it. An
 * entry holding PNG data decodes directly. Any other entry is rewrapped as a one-image .ico for
 * the general picture decoder. A file that is itself a PNG serves as both icons.
 */
#include "ui/icons.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ui {
namespace {

constexpr int kBigIconSize = 32;
constexpr int kSmallIconSize = 16;
constexpr size_t kDirectorySize = 6;
constexpr size_t kEntrySize = 16;

uint32_t Read16(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
uint32_t Read32(std::string_view b, size_t at) { return Read16(b, at) | Read16(b, at + 2) << 16; }

struct IconEntry {
  int size = 0;  // 0 in the file stands for 256
  std::string_view data;
  std::string_view header;  // the directory entry itself
};

std::optional<std::vector<IconEntry>> ReadDirectory(std::string_view bytes) {
  // The directory holds reserved 0, type 1 and an entry count. Each 16-byte entry gives the width
  // byte, the data length at bytes 8 to 11 and the offset at 12 to 15. Every entry's data must lie
  // wholly inside the file.
  if (bytes.size() < kDirectorySize || Read16(bytes, 0) != 0 || Read16(bytes, 2) != 1) return std::nullopt;
  const size_t count = Read16(bytes, 4);
  if (count == 0 || bytes.size() < kDirectorySize + count * kEntrySize) return std::nullopt;
  std::vector<IconEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kDirectorySize + i * kEntrySize;
    const uint32_t length = Read32(bytes, at + 8);
    const uint32_t offset = Read32(bytes, at + 12);
    if (offset > bytes.size() || length > bytes.size() - offset || length == 0) return std::nullopt;
    const int width = static_cast<uint8_t>(bytes[at]);
    entries.push_back({width == 0 ? 256 : width, bytes.substr(offset, length), bytes.substr(at, kEntrySize)});
  }
  return entries;
}

const IconEntry& Nearest(const std::vector<IconEntry>& entries, int size) {
  const IconEntry* best = nullptr;
  for (const IconEntry& entry : entries) {
    if (best == nullptr) {
      best = &entry;
      continue;
    }
    const bool fits = entry.size >= size;
    const bool best_fits = best->size >= size;
    // An entry reaching the wanted size beats one that does not. Among those reaching it the
    // smallest wins, among the rest the largest. For size 32, entries 16, 48 and 256 give 48;
    // entries 16 and 24 give 24.
    if (fits != best_fits ? fits : (fits ? entry.size < best->size : entry.size > best->size)) best = &entry;
  }
  return *best;
}

// One picture of an icon file: a PNG as it is, an old-style bitmap through a one-entry icon file.
Surface DecodeEntry(const IconEntry& entry) {
  if (Surface png = DecodePng(entry.data)) return png;
  // Rebuilds a header with count 1, the old entry's first 12 bytes, and a data offset of 6 + 16 =
  // 22 written little-endian.
  std::string single("\0\0\1\0\1\0", kDirectorySize);
  single.append(entry.header.substr(0, 12));
  const uint32_t offset = kDirectorySize + kEntrySize;
  for (int shift = 0; shift < 32; shift += 8) single.push_back(static_cast<char>((offset >> shift) & 0xFF));
  single.append(entry.data);
  return DecodePicture(single);
}

}  // namespace

std::optional<IconSet> DecodeIcons(std::string_view bytes) {
  if (Surface png = DecodePng(bytes)) return IconSet{png, png};
  std::optional<std::vector<IconEntry>> entries = ReadDirectory(bytes);
  if (!entries) return std::nullopt;
  IconSet icons{DecodeEntry(Nearest(*entries, kBigIconSize)), DecodeEntry(Nearest(*entries, kSmallIconSize))};
  if (icons.big == nullptr || icons.small == nullptr) return std::nullopt;
  return icons;
}

}  // namespace ui
