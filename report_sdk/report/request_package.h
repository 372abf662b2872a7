// Packs one event into the frame that goes to the analytics server: the event's record inside a
// request package, encoded, compressed and encrypted, wrapped with the clear header that carries
// the wrapped session key, encoded again and framed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report_sdk/report/key_material.h"
#include "report_sdk/report/request_params.h"
#include "report_sdk/report/signet_packets.h"

namespace report_sdk {

// The request package holding the event's record; nothing when the record cannot be encoded.
std::optional<RequestPackage> MakeEventPackage(std::string_view event_code, const SignetParams& params);

// The clear header, in the order the server reads it.
TagMap MakeRequestHeader(std::string_view wrapped_key);

// Replaces `body` with the event's frame, sealed with `keys`. False (body untouched) for an empty
// event code, a failed step, or a frame longer than its size field can say.
bool PackRequestBody(std::string_view event_code, const SignetParams& params, std::string* body,
                     const Signet::KeyMaterial& keys = Signet::KeyMaterial::Instance());

}  // namespace report_sdk
