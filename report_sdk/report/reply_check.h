// Judges the server's reply to a request: the frame's envelope, its encrypted body, and the verdict
// inside. Only a reply that decodes to a verdict other than "failed" counts as delivery: an empty or
// undecodable reply may come from anything that listens on the port, so it proves nothing.
#pragma once

#include <optional>
#include <string_view>

#include "report_sdk/report/signet_packets.h"

namespace report_sdk {

enum class ReplyVerdict {
  kDelivered,
  kRefused,      // the server's verdict is -1
  kEmpty,        // nothing came back
  kUndecodable,  // not a frame, not sealed with the session key, or no verdict inside
};

// The verdict inside an encrypted reply body, or nothing when any step fails.
std::optional<ResponsePackage> DecodeResponsePackage(std::string_view encrypted_body, std::string_view session_key);

ReplyVerdict CheckReply(std::string_view reply, std::string_view session_key);

}  // namespace report_sdk
