/*
 * Implements SipHash-2-4 on a 16-byte key with 64- and 128-bit outputs. Compress loads the key as
 * two little-endian words, absorbs the input eight bytes at a time with two rounds each, then
 * finishes with four rounds. SipHash128 applies the 128-bit variant's tweaks and runs four more
 * rounds for its second word.
 */
#include "platform/objects/siphash.h"

namespace platform {
namespace {

uint64_t Rotl(uint64_t x, int bits) { return x << bits | x >> (64 - bits); }

// Starts at p[7] and shifts left, so p[0] ends up in the low byte whatever the host's byte order.
uint64_t LittleEndian(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13) ^ v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = Rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = Rotl(v1, 17) ^ v2;
    v2 = Rotl(v2, 32);
  }
  void Rounds(int n) {
    for (int i = 0; i < n; ++i) Round();
  }
  uint64_t Sum() const { return v0 ^ v1 ^ v2 ^ v3; }
};

SipState Compress(const SipKey& key, std::string_view data, bool wide) {
  const uint64_t k0 = LittleEndian(key.data());
  const uint64_t k1 = LittleEndian(key.data() + 8);
  SipState s{0x736f6d6570736575ull ^ k0, 0x646f72616e646f6dull ^ k1, 0x6c7967656e657261ull ^ k0,
             0x7465646279746573ull ^ k1};
  if (wide) s.v1 ^= 0xee;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    const uint64_t m = LittleEndian(bytes + i);
    s.v3 ^= m;
    s.Rounds(2);
    s.v0 ^= m;
  }
  // The final word puts the input length's low byte in the top byte and the 0 to 7 leftover bytes
  // below it; for 11 bytes, whole is 8 and bytes 8 to 10 fill the low three bytes.
  uint64_t last = uint64_t{data.size()} << 56;
  for (size_t i = whole; i < data.size(); ++i) last |= uint64_t{bytes[i]} << (8 * (i - whole));
  s.v3 ^= last;
  s.Rounds(2);
  s.v0 ^= last;
  s.v2 ^= wide ? 0xee : 0xff;
  s.Rounds(4);
  return s;
}

}  // namespace

uint64_t SipHash64(const SipKey& key, std::string_view data) { return Compress(key, data, false).Sum(); }

std::array<uint64_t, 2> SipHash128(const SipKey& key, std::string_view data) {
  SipState s = Compress(key, data, true);
  const uint64_t first = s.Sum();
  s.v1 ^= 0xdd;
  s.Rounds(4);
  return {first, s.Sum()};
}

}  // namespace platform
