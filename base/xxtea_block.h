// The XXTEA block cipher (corrected Block TEA) over a run of 32-bit words, in place.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace base {

namespace xxtea {

using Key = std::array<uint32_t, 4>;

// The key text's bytes up to its first zero byte, at most 16, zero-filled, as little-endian words.
Key MakeKey(std::string_view text);

// Both need at least two words; shorter runs are left as they are.
void Encipher(std::span<uint32_t> words, const Key& key);
void Decipher(std::span<uint32_t> words, const Key& key);

}  // namespace xxtea

}  // namespace base
