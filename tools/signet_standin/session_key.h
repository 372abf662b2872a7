// Recovers a client's session key from the wrapped form its request header carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace signet_standin {

// Base64-decodes and RSA-decrypts (PKCS #1 v1.5) with the PEM private key; nothing unless the text is
// Base64 as a client writes it and its decryption is a session key of 16 characters.
std::optional<std::string> UnwrapSessionKey(std::string_view wrapped_key, std::string_view private_key_pem);

}  // namespace signet_standin
