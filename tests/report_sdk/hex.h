// Bytes written as hexadecimal pairs ("0A 06 00"), for vectors in tests.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace report_sdk {

namespace report_sdk_testing {

// Splits on whitespace and reads each token as a base-16 number narrowed to one char, so "0A 06"
// gives bytes 10 and 6; an empty view gives an empty string.
inline std::string Hex(std::string_view pairs) {
  std::string bytes;
  std::istringstream in{std::string(pairs)};
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<char>(std::strtoul(pair.c_str(), nullptr, 16)));
  return bytes;
}

// The inverse of Hex for messages: each byte becomes two upper-case digits, high nibble first,
// joined by single spaces with none at either end, so byte 0xA5 gives "A5".
inline std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace report_sdk_testing

}  // namespace report_sdk
