// The process's session key and its wrapped form. The key (16 upper-case hexadecimal digits) seals
// every request and reply of the process; the wrapped form (the key encrypted with the server's RSA
// public key, in Base64) tells the server the key. A fresh pair is made at first use; when that
// fails, the preset pair of the settings stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Signet {

inline constexpr size_t kWrappedKeySize = 172;  // Base64 of the 128 bytes of an RSA-1024 block

// The server's public key and the preset pair made with it.
struct KeySettings {
  std::string public_key_pem;
  std::string preset_session_key;
  std::string preset_wrapped_key;
};

class KeyMaterial {
 public:
  // Fills `count` random bytes; false when it cannot.
  using RandomBytes = std::function<bool(uint8_t* bytes, size_t count)>;

  // The process's material: the settings read and a fresh pair tried once, by the first caller.
  static const KeyMaterial& Instance();

  // Starts from the preset pair and tries a fresh one.
  KeyMaterial(KeySettings settings, const RandomBytes& random_bytes);

  const std::string& session_key() const { return session_key_; }
  const std::string& wrapped_key() const { return wrapped_key_; }

 private:
  // Keeps the preset pair unless random bytes and their wrap (of exactly 172 characters) both succeed.
  void Regenerate(const RandomBytes& random_bytes);

  std::string public_key_pem_;
  std::string session_key_;
  std::string wrapped_key_;
};

// OpenSSL's random generator.
bool OpenSslRandomBytes(uint8_t* bytes, size_t count);

// Base64 of the text encrypted (RSA, PKCS #1 v1.5 padding) with the PEM public key; empty on failure.
std::string RsaEncryptToBase64(std::string_view text, std::string_view public_key_pem);

}  // namespace Signet
