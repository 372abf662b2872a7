#include "platform/core/one_line_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace platform {
namespace {

// Characters that show nothing or change how the rest of a line shows (its direction, where it
// breaks, how the character before them looks), so that a name holding one can pass for another.
// Unicode 15.0: Default_Ignorable_Code_Point of DerivedCoreProperties.txt and general category Cf
// (extracted/DerivedGeneralCategory.txt), and the line and paragraph separators U+2028 and U+2029
// (Zl, Zp), which end a line. Sorted and merged, for a binary search.
constexpr CodePointRange kHidden[] = {
    {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
    {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x115f, 0x1160},   {0x17b4, 0x17b5},
    {0x180b, 0x180f},   {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x206f},   {0x3164, 0x3164},
    {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},   {0xffa0, 0xffa0},   {0xfff0, 0xfffb},   {0x110bd, 0x110bd},
    {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff},
};

bool ShowsAsItself(char32_t code) {
  if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return false;  // C0, DEL and C1
  // Written as itself, a backslash could pass for the start of an escape.
  if (code == '\\') return false;
  const auto after = std::upper_bound(std::begin(kHidden), std::end(kHidden), code,
                                      [](char32_t c, const CodePointRange& range) { return c < range.first; });
  return after == std::begin(kHidden) || code > std::prev(after)->last;
}

// The length of the UTF-8 sequence at the start of `text` when it is a whole one for a character
// that shows as itself; 0 otherwise.
size_t ShownSequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80                    ? 1
                        : lead >= 0xc2 && lead <= 0xdf ? 2
                        : lead >= 0xe0 && lead <= 0xef ? 3
                        : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                       : 0;
  if (length == 0 || text.size() < length) return 0;
  char32_t code = length == 1 ? lead : lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return ShowsAsItself(code) ? length : 0;
}

}  // namespace

std::string OneLineText(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    size_t length = ShownSequence(text);
    if (length > 0) {
      shown += text.substr(0, length);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[0]));
      shown += escaped;
      length = 1;
    }
    text.remove_prefix(length);
  }
  return shown;
}

std::span<const CodePointRange> HiddenCodePoints() { return kHidden; }

}  // namespace platform
