// Writes the analytics server's reply frames, sealed with the session key of the request answered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace signet_standin {

// A reply whose verdict is `result` (-1: failed, anything else: delivered).
std::string EncodeReplyFrame(int32_t result, std::string_view session_key);

// A reply frame around any reply fields (what follows the reply body's 4-byte length); empty when
// the session key is not 16 characters or the frame would be longer than its size field can say.
std::string SealReplyFrame(std::string_view reply_fields, std::string_view session_key);

}  // namespace signet_standin
