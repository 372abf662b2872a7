/*
 * Encodes bytes as standard Base64 with "=" padding and decodes it back. Both directions rest on
 * one alphabet: encoding indexes kAlphabet by 6-bit groups, and decoding looks each character up
 * in a 256-entry table built from the same alphabet at compile time.
 */
#include "base/base64.h"

#include <array>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  // Characters outside the alphabet keep the 0 of the value-initialised table, which is why they
  // decode as "A", and "=" decodes as 0 too.
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string out;
  // Every started group of three bytes becomes four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
  // 8.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // A tail of one byte gives two characters and two pads; a tail of two bytes gives three
  // characters and one pad.
  if (size - i == 1) {
    uint32_t v = p[i] << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (size - i == 2) {
    uint32_t v = p[i] << 16 | p[i + 1] << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  if (text.size() % 4 != 0) return out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    auto at = [&](size_t k) { return kDecode[static_cast<unsigned char>(text[i + k])]; };
    uint32_t v = at(0) << 18 | at(1) << 12 | at(2) << 6 | at(3);
    // A pad in third place drops both trailing bytes, and a pad only in fourth place drops the
    // last one: "QQ==" gives v = 16<<18 | 16<<12, and v >> 16 = 0x41, one byte.
    bool third_pad = text[i + 2] == '=';
    bool fourth_pad = text[i + 3] == '=';
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (!third_pad) out.push_back(static_cast<uint8_t>(v >> 8));
    if (!third_pad && !fourth_pad) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace base
