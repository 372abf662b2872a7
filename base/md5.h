// MD5 digests (RFC 1321) as 32 upper-case hexadecimal digits, of bytes and of files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/wide_text.h"

namespace base {

// A new context is fresh: the standard chaining words and a zero count.
struct Md5Context {
  uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  uint32_t count[2] = {0, 0};  // bits hashed so far, low word first
  uint8_t buffer[64] = {};
};

void MD5Update(Md5Context* context, const void* bytes, uint32_t count);
// Writes the 16 digest bytes, then wipes the context (it is all zeros afterwards, not fresh).
void MD5Final(uint8_t digest[16], Md5Context* context);

std::string Md5Hex(const void* bytes, int32_t count);

// The digest of the file's content, or "null" when the file cannot be opened or a read fails.
std::string FileMd5Hex(platform::WStringView path);

}  // namespace base
