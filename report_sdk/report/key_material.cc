/*
 * Builds the process's session key from eight random bytes written as upper-case hexadecimal, then
 * wraps it with the server's RSA public key into Base64. The constructor first copies the preset
 * pair from the settings, so Regenerate only overwrites it when every step succeeds. Instance
 * builds the single shared object once, on the first call, from the stored key settings and
 * OpenSSL's generator. RsaEncryptToBase64 is a standalone helper that Regenerate calls.
 */
#include "report_sdk/report/key_material.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "base/base64.h"
#include "platform/core/no_destructor.h"
#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/openssl_handles.h"

namespace Signet {

namespace {

constexpr size_t kRandomBytes = 8;  // printed as the 16 digits of the session key

}  // namespace

// RAND_bytes reports success as 1; any other return counts as failure.
bool OpenSslRandomBytes(uint8_t* bytes, size_t count) { return RAND_bytes(bytes, static_cast<int>(count)) == 1; }

std::string RsaEncryptToBase64(std::string_view text, std::string_view public_key_pem) {
  report_sdk::BioHandle bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  if (!bio) return "";
  report_sdk::PkeyHandle key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return "";
  report_sdk::PkeyContextHandle context(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
    return "";
  }
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = 0;
  // The first call, with a null output, only asks for the largest ciphertext size. The second call
  // fills a buffer of that size and may lower `size`, so only `size` bytes are encoded.
  if (EVP_PKEY_encrypt(context.get(), nullptr, &size, in, text.size()) != 1) return "";
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in, text.size()) != 1) {
    return "";
  }
  return base::Base64Encode(out.data(), size);
}

const KeyMaterial& KeyMaterial::Instance() {
  // Never destroyed: requests may still be packed while the process exits.
  static const platform::NoDestructor<KeyMaterial> material(report_sdk::ReadKeySettings(), OpenSslRandomBytes);
  return *material;
}

KeyMaterial::KeyMaterial(KeySettings settings, const RandomBytes& random_bytes)
    : public_key_pem_(std::move(settings.public_key_pem)),
      session_key_(std::move(settings.preset_session_key)),
      wrapped_key_(std::move(settings.preset_wrapped_key)) {
  Regenerate(random_bytes);
}

void KeyMaterial::Regenerate(const RandomBytes& random_bytes) {
  uint8_t bytes[kRandomBytes];
  // A failing generator returns before anything changes, so the preset pair stays.
  if (!random_bytes(bytes, sizeof(bytes))) return;
  std::string fresh;
  // Each byte gives two digits, so 8 bytes give 16 characters; for example 0x0A then 0xFF start
  // the text as "0AFF".
  for (uint8_t b : bytes) fresh += fmt::format("{:02X}", b);
  std::string wrapped = RsaEncryptToBase64(fresh, public_key_pem_);
  // A wrap of any other length, including the empty text returned on failure, keeps the preset
  // pair. The key and its wrap are replaced together, never one without the other.
  if (wrapped.size() != kWrappedKeySize) return;
  session_key_ = std::move(fresh);
  wrapped_key_ = std::move(wrapped);
}

}  // namespace Signet
