/*
 * The XXTEA rounds, run in place over the caller's words with a 128-bit key made from text.
 * Decipher undoes Encipher only with the same key and word count, because both take the round
 * count from the count: 6 + 52 / n, so 32 rounds for 2 words and 19 for 4.
 */
#include "base/xxtea_block.h"

#include <algorithm>

namespace base {

namespace xxtea {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

// The top byte is widened before its shift so that bytes of 0x80 and up do not overflow a signed
// int.
uint32_t LoadLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

inline uint32_t Mix(uint32_t y, uint32_t z, uint32_t sum, size_t p, uint32_t e, const Key& k) {
  return ((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

}  // namespace

Key MakeKey(std::string_view text) {
  text = text.substr(0, std::min(text.find('\0'), size_t{16}));
  uint8_t bytes[16] = {};
  std::copy(text.begin(), text.end(), bytes);
  return {LoadLe32(bytes), LoadLe32(bytes + 4), LoadLe32(bytes + 8), LoadLe32(bytes + 12)};
}

void Encipher(std::span<uint32_t> v, const Key& k) {
  const size_t n = v.size();
  if (n < 2) return;
  uint32_t sum = 0, z = v[n - 1], y;
  for (size_t rounds = 6 + 52 / n; rounds > 0; --rounds) {
    sum += kDelta;
    uint32_t e = (sum >> 2) & 3;
    size_t p = 0;
    for (; p < n - 1; ++p) {
      y = v[p + 1];
      z = v[p] += Mix(y, z, sum, p, e, k);
    }
    y = v[0];
    z = v[n - 1] += Mix(y, z, sum, p, e, k);
  }
}

void Decipher(std::span<uint32_t> v, const Key& k) {
  const size_t n = v.size();
  if (n < 2) return;
  size_t rounds = 6 + 52 / n;
  // Starts from the sum Encipher ended on (the round count times kDelta, wrapping at 32 bits) and
  // steps back one kDelta per round.
  uint32_t sum = static_cast<uint32_t>(rounds * kDelta), y = v[0], z;
  for (; rounds > 0; --rounds) {
    uint32_t e = (sum >> 2) & 3;
    size_t p = n - 1;
    for (; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= Mix(y, z, sum, p, e, k);
    }
    z = v[n - 1];
    y = v[0] -= Mix(y, z, sum, p, e, k);
    sum -= kDelta;
  }
}

}  // namespace xxtea

}  // namespace base
