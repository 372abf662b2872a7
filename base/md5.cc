/*
 * Computes MD5 digests incrementally. MD5Update adds bytes to a context, buffering a partial
 * 64-byte block and hashing whole blocks straight from the input with TransformBlocks. MD5Final
 * pads the input, appends the bit length, writes the digest and zeroes the context, so reusing a
 * context needs a fresh Md5Context assigned first. Md5Hex and FileMd5Hex feed a fresh context in
 * one go and hex-encode the 16 bytes.
 */
#include "base/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "base/text_conv.h"
#include "platform/core/host_path.h"

namespace base {

using platform::WStringView;

namespace {

// Valid only for s from 1 to 31, because a shift of 32 is undefined; the steps use 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  // MD5 reads its message words little-endian, so big-endian hosts swap the word after the
  // alignment-free copy.
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// The round functions in their cheapest forms. F selects without a NOT; G adds its two disjoint
// halves, which the processor can compute side by side; each step adds the message word and the
// constant first, as they do not wait for the previous step.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it must stand as a whole statement and never as the body of an
// unbraced if or loop.
#define MD5_STEP(f, a, b, c, d, m, t, s) \
  a += (m) + (t) + f(b, c, d);           \
  a = Rotl(a, s) + b

// Hashes whole 64-byte blocks straight from the caller's memory.
void TransformBlocks(uint32_t state[4], const uint8_t* p, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // p must hold 64 * blocks readable bytes, and zero blocks leaves the state unchanged. Successive
  // steps update a, d, c, b in turn.
  for (; blocks > 0; --blocks, p += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = LoadLe32(p + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    MD5_STEP(MD5_F, a, b, c, d, m[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, m[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, m[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, m[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, m[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, m[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, m[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, m[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, m[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, m[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, m[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, m[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, m[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, m[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, m[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, m[15], 0x49b40821, 22);

    // The second round takes words (1 + 5i) mod 16, the third (5 + 3i) mod 16 and the fourth 7i
    // mod 16, for step i from 0 to 15.
    MD5_STEP(MD5_G, a, b, c, d, m[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, m[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, m[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, m[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, m[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, m[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, m[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, m[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, m[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, m[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, m[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, m[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, m[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, m[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, m[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, m[12], 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, m[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, m[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, m[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, m[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, m[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, m[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, m[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, m[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, m[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, m[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, m[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, m[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, m[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, m[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, m[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, m[2], 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, m[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, m[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, m[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, m[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, m[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, m[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, m[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, m[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, m[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, m[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, m[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, m[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, m[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, m[9], 0xeb86d391, 21);

    // Adding back the block's starting values is what chains one block's result into the next.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

void MD5Update(Md5Context* context, const void* bytes, uint32_t count) {
  if (count == 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // count holds bits, so the buffered byte count is the byte total modulo 64: after 100 bytes,
  // count[0] is 800 and used is 36.
  size_t used = (context->count[0] >> 3) & 63;
  // The 64-bit total wraps modulo 2^64 bits, matching the width of MD5's length field.
  uint64_t bits = (static_cast<uint64_t>(context->count[1]) << 32 | context->count[0]) +
                  (static_cast<uint64_t>(count) << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  size_t left = count;
  if (used > 0) {
    size_t take = std::min<size_t>(64 - used, left);
    std::memcpy(context->buffer + used, p, take);
    p += take;
    left -= take;
    // With 36 bytes buffered and 30 new, 28 fill the buffer, it is hashed, and the last 2 continue
    // below. With only 10 new bytes everything stays buffered and the call returns here.
    if (used + take < 64) return;
    TransformBlocks(context->state, context->buffer, 1);
  }
  TransformBlocks(context->state, p, left / 64);
  // The tail shorter than a block starts after the last whole block and is kept at the buffer's
  // start for the next call.
  std::memcpy(context->buffer, p + (left & ~size_t{63}), left & 63);
}

void MD5Final(uint8_t digest[16], Md5Context* context) {
  uint8_t length[8];
  // The length is captured before padding, because the padding's own MD5Update calls advance the
  // count.
  StoreLe32(length, context->count[0]);
  StoreLe32(length + 4, context->count[1]);
  // One 0x80 byte, then zeros up to 56 bytes modulo 64, then the bit count.
  static constexpr uint8_t kPadding[64] = {0x80};
  size_t used = (context->count[0] >> 3) & 63;
  // The padding brings the total to 56 modulo 64 so the 8 length bytes finish a block: used 55
  // takes 1 byte, used 56 takes 64, and used 60 takes 60.
  MD5Update(context, kPadding, static_cast<uint32_t>(used < 56 ? 56 - used : 120 - used));
  MD5Update(context, length, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, context->state[i]);
  // volatile so the wipe of a context that is about to die is not optimised away
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(context);
  for (size_t i = 0; i < sizeof *context; ++i) wipe[i] = 0;
}

std::string Md5Hex(const void* bytes, int32_t count) {
  Md5Context context;
  // A zero or negative count hashes nothing and yields the digest of empty input; the pointer is
  // then never read.
  MD5Update(&context, bytes, count > 0 ? static_cast<uint32_t>(count) : 0);
  uint8_t digest[16];
  MD5Final(digest, &context);
  return HexEncode(digest, sizeof digest);
}

std::string FileMd5Hex(WStringView path) {
  static const std::string kNull = "null";
  std::optional<std::filesystem::path> host = platform::ToHostPath(path);
  if (!host) return kNull;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return kNull;
  constexpr size_t kBlock = 65536;
  auto block = std::make_unique<char[]>(kBlock);
  Md5Context context;
  // The last read comes up short and sets eof and fail. Its gcount bytes are still hashed, and a
  // count of zero is ignored by MD5Update.
  while (in) {
    in.read(block.get(), kBlock);
    MD5Update(&context, block.get(), static_cast<uint32_t>(in.gcount()));
  }
  // A read that failed part-way must not pass for the digest of a shorter file.
  if (in.bad()) return kNull;
  uint8_t digest[16];
  MD5Final(digest, &context);
  return HexEncode(digest, sizeof digest);
}

}  // namespace base
