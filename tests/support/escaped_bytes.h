// Bytes as a line that escapes them shows them: each one written \xNN.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string EachByteEscaped(std::string_view bytes) {
  std::string escaped;
  for (const char byte : bytes) {
    char one[5];
    std::snprintf(one, sizeof one, "\\x%02x", static_cast<unsigned char>(byte));
    escaped += one;
  }
  return escaped;
}

}  // namespace testing_support
