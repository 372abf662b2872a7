/*
 * Case-insensitive substring tests for narrow and wide text. Only ASCII letters are lowered, so
 * all other characters must match exactly.
 */
#include "probe/text_match.h"

namespace probe {

bool ContainsIgnoreCase(std::string_view text, std::string_view word) {
  return platform::ToLowerAscii(text).find(platform::ToLowerAscii(word)) != std::string::npos;
}

bool ContainsIgnoreCase(platform::WStringView text, platform::WStringView word) {
  return platform::ToLowerAscii(text).find(platform::ToLowerAscii(word)) != platform::WString::npos;
}

}  // namespace probe
