/*
 * Computes MD5 and SHA-256 digests through OpenSSL's EVP interface and writes them as lower-case
 * hex. Bytes in memory go through one EVP_Digest call; files go through an init, update and final
 * context fed 1 MiB blocks.
 */
#include "tools/devserver/digests.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace devserver {
namespace {

std::string Hex(const unsigned char* digest, unsigned int size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // Two characters a byte, high nibble first: 0x3c gives "3c".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

std::string DigestHex(const EVP_MD* type, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty string on failure, never a partial digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, type, nullptr) != 1) return {};
  return Hex(digest, size);
}

}  // namespace

std::string Md5Hex(std::string_view bytes) { return DigestHex(EVP_md5(), bytes); }
std::string Sha256Hex(std::string_view bytes) { return DigestHex(EVP_sha256(), bytes); }

std::optional<std::string> Md5HexOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The unique_ptr frees the context on every return.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!in || !context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read fails with fewer bytes, but gcount still holds them, so they are hashed before
    // the loop ends; an empty file hashes nothing and gives the digest of empty input.
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(in.gcount())) != 1) return std::nullopt;
  }
  // bad() tells a read error from the eof and fail state that ends every loop.
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return std::nullopt;
  return Hex(digest, size);
}

}  // namespace devserver
