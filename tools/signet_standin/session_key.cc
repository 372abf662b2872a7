#include "tools/signet_standin/session_key.h"

#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/base64.h"
#include "report_sdk/report/openssl_handles.h"
#include "report_sdk/report/packet_cipher.h"

namespace signet_standin {

std::optional<std::string> UnwrapSessionKey(std::string_view wrapped_key, std::string_view private_key_pem) {
  const std::vector<uint8_t> wrapped = base::Base64Decode(wrapped_key);
  if (wrapped.empty()) return std::nullopt;
  BioHandle bio(BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  if (!bio) return std::nullopt;
  PkeyHandle key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::nullopt;
  PkeyContextHandle context(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    return std::nullopt;
  }
  size_t size = 0;
  if (EVP_PKEY_decrypt(context.get(), nullptr, &size, wrapped.data(), wrapped.size()) != 1) return std::nullopt;
  std::string session_key(size, '\0');
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(session_key.data()), &size, wrapped.data(),
                       wrapped.size()) != 1) {
    return std::nullopt;
  }
  session_key.resize(size);
  if (session_key.size() != kSessionKeySize) return std::nullopt;
  return session_key;
}

}  // namespace signet_standin
