/*
 * Checks a package name in one pass; segment_start is true at the start and after each dot, where
 * only a letter may follow.
 */
#include "common/package_name.h"

namespace common {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsPackageName(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  // Example: "com.x1_y" passes, "com.1x" fails at the '1', and "com." ends with segment_start
  // still true.
  bool segment_start = true;
  for (char c : text) {
    if (segment_start) {
      if (!IsAsciiLetter(c)) return false;
      segment_start = false;
    } else if (c == '.') {
      segment_start = true;
    } else if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_') {
      return false;
    }
  }
  return !segment_start;  // no trailing dot
}

}  // namespace common
