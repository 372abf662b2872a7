/*
 * Checks UTF-8 byte by byte. LeadOf gives each lead byte's sequence length and the allowed range
 * of the second byte, and IsValidUtf8 applies those ranges and then requires 80-BF for the
 * remaining bytes. Utf8Text assignment validates first, then counts code points from lead-byte
 * masks, and stores the text.
 */
#include "report_sdk/report/utils/utf8_text.h"

#include <stdexcept>

namespace utils {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the sequence that `lead` starts and the range of its second byte; 0 for a byte that
// cannot start one.
struct Lead {
  size_t length;
  unsigned char second_low, second_high;
};

// The narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED 80-9F) and values
// above U+10FFFF (F4 80-8F).
Lead LeadOf(unsigned char c) {
  if (c <= 0x7F) return {1, 0, 0};
  if (InRange(c, 0xC0, 0xDF)) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (InRange(c, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (InRange(c, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    Lead lead = LeadOf(static_cast<unsigned char>(text[i]));
    // Comparing the remaining size rather than i + length cannot overflow, and i < size keeps the
    // subtraction non-negative.
    if (lead.length == 0 || text.size() - i < lead.length) return false;
    if (lead.length > 1 && !InRange(static_cast<unsigned char>(text[i + 1]), lead.second_low, lead.second_high)) {
      return false;
    }
    for (size_t k = 2; k < lead.length; ++k) {
      if (!InRange(static_cast<unsigned char>(text[i + k]), 0x80, 0xBF)) return false;
    }
    i += lead.length;
  }
  return true;
}

Utf8Text& Utf8Text::operator=(std::string_view text) {
  if (!IsValidUtf8(text)) throw std::invalid_argument("Invalid UTF-8 string\n");
  size_t count = 0;
  // This relies on the check above: each lead byte is followed by exactly its continuation bytes,
  // so the masks match LeadOf's lengths. For example, "aé" (61 C3 A9) counts 2.
  for (size_t i = 0; i < text.size(); ++count) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    i += (c & 0xF8) == 0xF0 ? 4 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xE0) == 0xC0 ? 2 : 1;
  }
  // Nothing is stored before validation passes, so a throw leaves the previous bytes and count
  // intact.
  bytes_.assign(text);
  code_points_ = count;
  return *this;
}

}  // namespace utils
