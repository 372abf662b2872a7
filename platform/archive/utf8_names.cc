/*
 * Validates UTF-8 and repairs names by walking the text one character at a time with
 * CharacterLength, which judges each sequence by its lead byte and its second byte's range. IsUtf8
 * stops at the first byte that starts no character. ValidUtf8Name replaces that single byte with
 * U+FFFD and resumes at the next byte.
 */
#include "platform/archive/utf8_names.h"

namespace platform {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 character that starts at `at`, 0 when none does.
size_t CharacterLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The second byte's range rules out overlong forms, surrogates and what lies beyond U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // Leads C0, C1 and F5 to FF return 0. Example: E0 9F 80 fails because 9F is below A0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is checked before any later byte is read, so a sequence cut short at the end never
  // reads past the view.
  if (left < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

}  // namespace

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = CharacterLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string ValidUtf8Name(std::string_view name) {
  std::string valid;
  valid.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const size_t length = CharacterLength(name, at);
    if (length == 0) {
      valid += kReplacement;
      // Advancing one byte at a time, a cut-short E2 82 becomes two replacement characters, since
      // 82 then starts no character either.
      ++at;
    } else {
      valid.append(name.substr(at, length));
      at += length;
    }
  }
  return valid;
}

}  // namespace platform
