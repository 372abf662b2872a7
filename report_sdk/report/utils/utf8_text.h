// The client's UTF-8 check, and a text that only ever holds valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

// Well-formed by lead byte: E0, ED, F0 and F4 narrow their second byte; F5-FF and a lone
// continuation byte fail, as does a sequence cut off by the end. Two-byte sequences led by C0 or C1
// pass. An empty text passes.
bool IsValidUtf8(std::string_view text);

class Utf8Text {
 public:
  // Takes the text when it passes the check; otherwise keeps what it held and throws
  // std::invalid_argument("Invalid UTF-8 string\n").
  Utf8Text& operator=(std::string_view text);
  Utf8Text& operator=(const char* text) { return *this = std::string_view(text); }

  const std::string& bytes() const { return bytes_; }
  size_t code_points() const { return code_points_; }

 private:
  std::string bytes_;
  size_t code_points_ = 0;
};

}  // namespace utils
