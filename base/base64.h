// Base64 with the standard alphabet, "=" padding and no line breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string Base64Encode(const void* bytes, size_t size);

// Reads groups of four characters; a text whose length is not a multiple of four gives no bytes.
// Characters outside the alphabet are not rejected: they decode as if they were "A".
std::vector<uint8_t> Base64Decode(std::string_view text);

}  // namespace base
