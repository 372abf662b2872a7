/*
 * Seals and opens the analytics packets. CompressAndEncrypt gzips, pads with PadToBlocks and
 * encrypts; DecryptAndDecompress decrypts and inflates without removing the pad. Both directions
 * share AesCbc, which uses the 16-character session key as both key and IV and turns OpenSSL's own
 * padding off, so the caller must supply whole blocks.
 */
#include "report_sdk/report/packet_cipher.h"

#include <openssl/evp.h>

#include "report_sdk/report/gzip.h"
#include "report_sdk/report/openssl_handles.h"

namespace report_sdk {

namespace {

// Each call has its own context: packing and reply checks run on several threads at once.
std::optional<std::string> AesCbc(std::string_view blocks, std::string_view session_key, bool encrypt) {
  // With padding off, a partial block would fail in the final step, so it is refused up front; 32
  // bytes pass, while 33 give nothing.
  if (blocks.size() % kCipherBlock != 0 || session_key.size() != kSessionKeySize) return std::nullopt;
  CipherContextHandle context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  const auto* key = reinterpret_cast<const unsigned char*>(session_key.data());
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, key, encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  // The packets carry their own padding; on the way back it stays for the decompressor to ignore.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  // With padding off the output never exceeds the input, so a buffer of the input's size is
  // enough. The final step then adds 0 bytes, but its count is still added.
  std::string out(blocks.size(), '\0');
  int written = 0;
  int final_written = 0;
  auto* target = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(context.get(), target, &written, reinterpret_cast<const unsigned char*>(blocks.data()),
                       static_cast<int>(blocks.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), target + written, &final_written) != 1) {
    return std::nullopt;
  }
  out.resize(written + final_written);
  return out;
}

}  // namespace

void PadToBlocks(std::string* bytes) {
  // pad is between 1 and 16: a 20-byte input gets 12 bytes of value 12, and a 32-byte input gets a
  // full block of sixteen bytes of value 16.
  const size_t pad = kCipherBlock - bytes->size() % kCipherBlock;
  bytes->append(pad, static_cast<char>(pad));
}

std::optional<std::string> AesCbcEncrypt(std::string_view blocks, std::string_view session_key) {
  return AesCbc(blocks, session_key, true);
}

std::optional<std::string> AesCbcDecrypt(std::string_view blocks, std::string_view session_key) {
  return AesCbc(blocks, session_key, false);
}

std::optional<std::string> CompressAndEncrypt(std::string_view input, std::string_view session_key) {
  std::string compressed;
  // GzipCompress reports success as 1, while GzipDecompress below reports it as 0.
  if (GzipCompress(input, &compressed) != 1) return std::nullopt;
  PadToBlocks(&compressed);
  return AesCbcEncrypt(compressed, session_key);
}

std::optional<std::string> DecryptAndDecompress(std::string_view input, std::string_view session_key) {
  std::optional<std::string> plain = AesCbcDecrypt(input, session_key);
  if (!plain) return std::nullopt;
  std::string decompressed;
  if (GzipDecompress(*plain, &decompressed) != 0) return std::nullopt;
  return decompressed;
}

}  // namespace report_sdk
