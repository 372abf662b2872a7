/*
 * Unpacks a request frame layer by layer and refuses at the first layer that does not hold, with
 * the reason in *error. The layers are checked in this order: the frame's size and ending, the
 * envelope's fields and header, the session key unwrapped from sig_key, the decrypted and
 * decompressed body, the request package, then each event record.
 */
#include "tools/signet_standin/request_decoder.h"

#include "report_sdk/report/frame.h"
#include "report_sdk/report/gzip.h"
#include "report_sdk/report/packet_cipher.h"
#include "report_sdk/report/request_package.h"
#include "report_sdk/report/signet_packets.h"
#include "report_sdk/report/tag_input_stream.h"
#include "tools/signet_standin/session_key.h"

namespace signet_standin {
namespace {

// Pairs keys and values by position in the map's own order, so a comparison sees order as well as
// content.
std::vector<std::pair<std::string, std::string>> Entries(const report_sdk::TagMap& map) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t i = 0; i < map.size(); ++i) entries.emplace_back(map.keys()[i], map.values()[i]);
  return entries;
}

// error is written through without a check, so callers must pass a valid pointer.
std::optional<DecodedRequest> Fail(std::string* error, std::string reason) {
  *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

std::optional<DecodedRequest> DecodeRequestFrame(std::string_view frame, std::string_view private_key_pem,
                                                 std::string* error) {
  std::optional<std::string_view> payload = report_sdk::PayloadOfFrame(frame);
  if (!payload) return Fail(error, "frame shorter than its size field and line end");
  // The first two bytes, high byte first, must give the whole frame's length, line end included: a
  // 300-byte frame starts with 01 2C.
  const size_t size_field = static_cast<uint8_t>(frame[0]) << 8 | static_cast<uint8_t>(frame[1]);
  if (size_field != frame.size()) return Fail(error, "size field does not match the frame");
  if (frame.substr(frame.size() - 2) != "\r\n") return Fail(error, "frame does not end with CR LF");

  report_sdk::SocketRequestPackage envelope;
  report_sdk::TagInputStream envelope_fields(*payload);
  if (envelope.ReadFields(envelope_fields) != report_sdk::kTagOk) {
    return Fail(error, std::string("envelope: ") + envelope_fields.error());
  }
  DecodedRequest request;
  if (std::optional<std::string_view> sig_key = envelope.header.Find("sig_key")) request.sig_key = *sig_key;
  // Compared entry by entry against the header built for the same sig_key, so a missing, extra,
  // reordered or changed entry refuses the request.
  if (Entries(envelope.header) != Entries(report_sdk::MakeRequestHeader(request.sig_key))) {
    return Fail(error, "header entries differ from the client's");
  }
  std::optional<std::string> session_key = UnwrapSessionKey(request.sig_key, private_key_pem);
  if (!session_key) return Fail(error, "sig_key does not unwrap with the private key");
  request.session_key = *session_key;

  // The client always sends a whole stream: a body whose end or check is damaged is refused, even
  // where the part before the damage would decode.
  std::optional<std::string> plain = report_sdk::AesCbcDecrypt(envelope.body, request.session_key);
  std::string content;
  if (!plain || report_sdk::GzipDecompressWhole(*plain, &content) != 0)
    return Fail(error, "body does not decrypt and decompress");
  report_sdk::RequestPackage package;
  report_sdk::TagInputStream package_fields(content);
  if (package.ReadFields(package_fields) != report_sdk::kTagOk) {
    return Fail(error, std::string("request package: ") + package_fields.error());
  }
  request.platform = package.platform;
  request.app_key = package.app_key;
  request.sdk_version = package.sdk_version;
  request.os = package.os;
  // Each event is read on its own stream. The first one that does not read refuses the whole
  // request, and nothing is returned of the events before it.
  for (size_t i = 0; i < package.events.size(); ++i) {
    report_sdk::EventRecord record;
    report_sdk::TagInputStream record_fields(package.events[i]);
    if (record_fields.ReadStruct(&record, 0) != report_sdk::kTagOk) {
      return Fail(error, std::string("event record: ") + record_fields.error());
    }
    request.events.push_back({record.event_code, record.event_time, Entries(record.params)});
  }
  return request;
}

}  // namespace signet_standin
