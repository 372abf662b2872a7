// The text cipher: XXTEA over the text's bytes framed with a length word, then Base64.
// Keys: the key text's bytes up to its first zero byte, at most 16, zero-filled to 16.
// Every failure gives an empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The enciphered frame: the bytes in ceil(length / 4) words plus one word holding the length.
std::vector<uint8_t> XxteaEncrypt(const void* bytes, size_t length, std::string_view key);
// The plain bytes of a frame, or nothing when its length word does not fit the frame.
std::vector<uint8_t> XxteaDecrypt(const void* bytes, size_t length, std::string_view key);

std::string XxteaEncryptBase64(std::string_view key, std::string_view plain);
// The cipher text is read up to its first zero byte.
std::string XxteaDecryptBase64(std::string_view key, std::string_view cipher_text);

}  // namespace base
