// Reads a client's request frame as the analytics server does: the clear header, the session key
// unwrapped with the private key, the decrypted request package and its events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace signet_standin {

struct DecodedEvent {
  std::string event_code;
  int64_t event_time = 0;
  // As sent, in the client's order: values escaped, which cannot be undone exactly.
  std::vector<std::pair<std::string, std::string>> params;
};

struct DecodedRequest {
  std::string sig_key;      // the wrapped session key of the header
  std::string session_key;  // what it unwraps to; the reply is sealed with it
  int32_t platform = 0;
  std::string app_key;
  std::string sdk_version;
  std::string os;
  std::vector<DecodedEvent> events;
};

// The request of one frame (all the bytes up to the client's half-close), or nothing with the reason
// in `error`.
std::optional<DecodedRequest> DecodeRequestFrame(std::string_view frame, std::string_view private_key_pem,
                                                 std::string* error);

}  // namespace signet_standin
