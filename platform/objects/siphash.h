// SipHash-2-4, a keyed hash: without the key its outputs cannot be foretold, even by someone who
// sees other outputs of the same key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

using SipKey = std::array<uint8_t, 16>;

uint64_t SipHash64(const SipKey& key, std::string_view data);
// The 128-bit variant: the two halves, first word first.
std::array<uint64_t, 2> SipHash128(const SipKey& key, std::string_view data);

}  // namespace platform
