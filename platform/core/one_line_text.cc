#include "platform/core/one_line_text.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

// Characters that change how the rest of a line is shown (its direction, where it breaks) or that
// show nothing at all: a name holding one can pass for another name.
bool Invisible(uint32_t code) {
  return code <= 0x9f || code == 0x061c || (code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e) ||
         (code >= 0x2060 && code <= 0x2069) || code == 0xfeff;
}

// The length of the UTF-8 sequence at the start of `text` when it is a whole one for a character
// that shows as itself; 0 otherwise.
size_t PrintableSequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                        : lead >= 0xe0 && lead <= 0xef ? 3
                        : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                       : 0;
  if (length == 0 || text.size() < length) return 0;
  uint32_t code = lead & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return Invisible(code) ? 0 : length;
}

}  // namespace

// A control character would end the line early or speak to a terminal, and a direction or format
// control would show another name.
std::string OneLineText(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    size_t length = byte >= 0x20 && byte < 0x7f ? 1 : byte >= 0x80 ? PrintableSequence(text) : 0;
    if (length > 0) {
      shown += text.substr(0, length);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
      length = 1;
    }
    text.remove_prefix(length);
  }
  return shown;
}

}  // namespace platform
