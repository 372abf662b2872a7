#include "tools/signet_standin/session_key.h"

#include <map>
#include <mutex>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/base64.h"
#include "report_sdk/report/openssl_handles.h"
#include "report_sdk/report/packet_cipher.h"

namespace signet_standin {

namespace {

// Reading the PEM key costs more than the decryption itself, and every event of a client process
// carries the same wrapped key: both are kept, so that the stand-in does not hold up a client that
// sends hundreds of events a second.
constexpr size_t kKeptSessionKeys = 256;

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

// The parsed private key of `pem`, read once per distinct text.
report_sdk::PkeyHandle ParsedKey(std::string_view pem) {
  static std::map<std::string, report_sdk::PkeyHandle, std::less<>> parsed;
  std::lock_guard<std::mutex> hold(CacheLock());
  auto found = parsed.find(pem);
  if (found == parsed.end()) {
    report_sdk::BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    report_sdk::PkeyHandle key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return nullptr;
    found = parsed.emplace(std::string(pem), std::move(key)).first;
  }
  if (EVP_PKEY_up_ref(found->second.get()) != 1) return nullptr;
  return report_sdk::PkeyHandle(found->second.get());
}

std::optional<std::string> Decrypt(const std::vector<uint8_t>& wrapped, std::string_view private_key_pem) {
  report_sdk::PkeyHandle key = ParsedKey(private_key_pem);
  if (!key) return std::nullopt;
  report_sdk::PkeyContextHandle context(EVP_PKEY_CTX_new(key.get(), nullptr));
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
  if (session_key.size() != report_sdk::kSessionKeySize) return std::nullopt;
  return session_key;
}

}  // namespace

std::optional<std::string> UnwrapSessionKey(std::string_view wrapped_key, std::string_view private_key_pem) {
  // Keyed by both texts: the same wrapped key under another private key unwraps afresh.
  std::string cache_key = std::string(private_key_pem) + '\n' + std::string(wrapped_key);
  static std::map<std::string, std::string> unwrapped;
  {
    std::lock_guard<std::mutex> hold(CacheLock());
    auto found = unwrapped.find(cache_key);
    if (found != unwrapped.end()) return found->second;
  }
  // The decoder reads any character ("@" as "A") and ignores the last group's spare bits, so other
  // texts would unwrap to a client's key too; only the spelling a client writes is one.
  const std::vector<uint8_t> wrapped = base::Base64Decode(wrapped_key);
  if (wrapped.empty() || base::Base64Encode(wrapped.data(), wrapped.size()) != wrapped_key) return std::nullopt;
  std::optional<std::string> session_key = Decrypt(wrapped, private_key_pem);
  if (!session_key) return std::nullopt;
  std::lock_guard<std::mutex> hold(CacheLock());
  if (unwrapped.size() >= kKeptSessionKeys) unwrapped.clear();
  unwrapped.emplace(std::move(cache_key), *session_key);
  return session_key;
}

}  // namespace signet_standin
