#include "base/xxtea.h"

#include <cstdint>
#include <new>

#include "base/base64.h"
#include "base/xxtea_block.h"

namespace base {

namespace {

// Little-endian words of the bytes, the last one padded with zero bytes, plus `extra` zero words.
std::vector<uint32_t> ToWords(const uint8_t* bytes, size_t length, size_t extra) {
  std::vector<uint32_t> words((length + 3) / 4 + extra, 0);
  for (size_t i = 0; i < length; ++i) words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  return words;
}

std::vector<uint8_t> ToBytes(const std::vector<uint32_t>& words, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return bytes;
}

}  // namespace

std::vector<uint8_t> XxteaEncrypt(const void* bytes, size_t length, std::string_view key) {
  // The length word holds 32 bits.
  if (length == 0 || length > UINT32_MAX) return {};
  try {
    std::vector<uint32_t> frame = ToWords(static_cast<const uint8_t*>(bytes), length, 1);
    frame.back() = static_cast<uint32_t>(length);
    xxtea::Encipher(frame, xxtea::MakeKey(key));
    return ToBytes(frame, frame.size() * 4);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::vector<uint8_t> XxteaDecrypt(const void* bytes, size_t length, std::string_view key) {
  try {
    std::vector<uint32_t> words = ToWords(static_cast<const uint8_t*>(bytes), length, 0);
    const size_t m = words.size();
    if (m < 2) return {};  // no room for both data and the length word
    xxtea::Decipher(words, xxtea::MakeKey(key));
    // The length must end inside the last data word; anything else is a wrong key or a damaged
    // text, and trusting it would read past the frame.
    const uint64_t plain = words.back();
    if (plain + 7 < 4 * uint64_t{m} || plain > 4 * uint64_t{m} - 4) return {};
    return ToBytes(words, static_cast<size_t>(plain));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string XxteaEncryptBase64(std::string_view key, std::string_view plain) {
  std::vector<uint8_t> frame = XxteaEncrypt(plain.data(), plain.size(), key);
  if (frame.empty()) return {};
  try {
    return Base64Encode(frame.data(), frame.size());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::string XxteaDecryptBase64(std::string_view key, std::string_view cipher_text) {
  try {
    std::vector<uint8_t> frame = Base64Decode(cipher_text.substr(0, cipher_text.find('\0')));
    std::vector<uint8_t> plain = XxteaDecrypt(frame.data(), frame.size(), key);
    return std::string(plain.begin(), plain.end());
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace base
