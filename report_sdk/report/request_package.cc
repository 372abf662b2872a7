/*
 * Packs an event in two encoded layers. The event record goes into a request package whose fields
 * are encoded, then compressed and encrypted with the session key. That sealed body and a clear
 * header carrying the wrapped key form the envelope, which is encoded again and framed.
 * PackRequestBody runs the whole chain and writes to the caller's string only after every step has
 * succeeded.
 */
#include "report_sdk/report/request_package.h"

#include <new>

#include "report_sdk/report/frame.h"
#include "report_sdk/report/packet_cipher.h"
#include "report_sdk/report/tag_output_stream.h"

namespace report_sdk {

std::optional<RequestPackage> MakeEventPackage(std::string_view event_code, const SignetParams& params) {
  EventRecord record;
  // Only the part before the first zero byte is kept, as with parameter values.
  record.event_code = event_code.substr(0, event_code.find('\0'));
  record.event_time = EventTimeFromParams(params);
  for (const auto& [key, value] : params) record.params.Append(key, EscapeParamValue(value));
  TagOutputStream encoded;
  encoded.WriteStruct(record);
  if (encoded.status() != kTagOk) return std::nullopt;

  RequestPackage package;
  package.FillHeader();
  package.events.Append(encoded.bytes());
  return package;
}

TagMap MakeRequestHeader(std::string_view wrapped_key) {
  TagMap header("string");
  header.Append("sdk_platform", "2");
  header.Append("encr_type", "rsapost");
  header.Append("version", "v2");
  header.Append("cmd", "request_v2");
  header.Append("sig_key", wrapped_key);
  header.Append("kel_version", "3.0");
  header.Append("TYPE_COMPRESS", "2");
  return header;
}

bool PackRequestBody(std::string_view event_code, const SignetParams& params, std::string* body,
                     const Signet::KeyMaterial& keys) {
  if (event_code.empty()) return false;
  try {
    std::optional<RequestPackage> package = MakeEventPackage(event_code, params);
    if (!package) return false;
    TagOutputStream content;
    if (package->WriteFields(content) != kTagOk) return false;
    std::optional<std::string> sealed = CompressAndEncrypt(content.bytes(), keys.session_key());
    if (!sealed) return false;

    SocketRequestPackage envelope;
    envelope.header = MakeRequestHeader(keys.wrapped_key());
    envelope.body = std::move(*sealed);
    TagOutputStream payload;
    if (envelope.WriteFields(payload) != kTagOk) return false;
    std::optional<std::string> frame = FramePayload(payload.bytes());
    if (!frame) return false;
    *body = std::move(*frame);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace report_sdk
