// The analytics packets' compression and encryption: gzip, padding to whole 16-byte blocks, then
// AES-128-CBC under the process's session key, whose 16 characters are both the key and the IV.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace report_sdk {

inline constexpr size_t kCipherBlock = 16;
inline constexpr size_t kSessionKeySize = 16;

// Adds 1 to 16 bytes, each holding their count: a whole block when the size is already a multiple.
void PadToBlocks(std::string* bytes);

// CBC over whole blocks, without padding of its own; nothing for a size that is not whole blocks or a
// key that is not 16 characters.
std::optional<std::string> AesCbcEncrypt(std::string_view blocks, std::string_view session_key);
std::optional<std::string> AesCbcDecrypt(std::string_view blocks, std::string_view session_key);

// gzip, pad, encrypt; nothing when a step fails.
std::optional<std::string> CompressAndEncrypt(std::string_view input, std::string_view session_key);

// Decrypt, then decompress with the padding left in place (the decompressor ignores it); nothing
// when the input is not whole blocks or the plaintext is not a gzip stream.
std::optional<std::string> DecryptAndDecompress(std::string_view input, std::string_view session_key);

}  // namespace report_sdk
