/*
 * Opens a server reply in layers: the frame's payload, then the envelope whose body is sealed with
 * the session key, then the reply packet after its length prefix. Inside that come the attribute
 * map and, under the detail attribute, the response package. Any failed layer yields nothing,
 * which CheckReply reports as undecodable; only the final result field separates refusal from
 * delivery.
 */
#include "report_sdk/report/reply_check.h"

#include "report_sdk/report/frame.h"
#include "report_sdk/report/packet_cipher.h"
#include "report_sdk/report/tag_input_stream.h"

namespace report_sdk {

namespace {

constexpr size_t kReplyLengthSize = 4;  // a big-endian length before the reply's fields, not checked

}  // namespace

std::optional<ResponsePackage> DecodeResponsePackage(std::string_view encrypted_body, std::string_view session_key) {
  std::optional<std::string> plain = DecryptAndDecompress(encrypted_body, session_key);
  // A plaintext shorter than the length prefix cannot hold any fields.
  if (!plain || plain->size() < kReplyLengthSize) return std::nullopt;
  ReplyPacket reply;
  TagInputStream reply_fields(std::string_view(*plain).substr(kReplyLengthSize));
  if (reply.ReadFields(reply_fields) != kTagOk) return std::nullopt;

  TagMap attributes(kAttributeValueLabel);
  TagInputStream attribute_fields(reply.attributes);
  if (attribute_fields.ReadTextToBytesMap(&attributes, 0) != kTagOk) return std::nullopt;
  std::optional<std::string_view> detail = attributes.Find(kDetailAttribute);
  // A reply without the detail attribute carries no verdict.
  if (!detail) return std::nullopt;

  ResponsePackage response;
  TagInputStream detail_fields(*detail);
  if (detail_fields.ReadStruct(&response, 0) != kTagOk) return std::nullopt;
  return response;
}

ReplyVerdict CheckReply(std::string_view reply, std::string_view session_key) {
  if (reply.empty()) return ReplyVerdict::kEmpty;
  std::optional<std::string_view> payload = PayloadOfFrame(reply);
  if (!payload) return ReplyVerdict::kUndecodable;
  SocketResponsePackage envelope;
  TagInputStream envelope_fields(*payload);
  if (envelope.ReadFields(envelope_fields) != kTagOk) return ReplyVerdict::kUndecodable;
  std::optional<ResponsePackage> response = DecodeResponsePackage(envelope.body, session_key);
  if (!response) return ReplyVerdict::kUndecodable;
  // Any result other than kFailed counts as delivered.
  return response->result == ResponsePackage::kFailed ? ReplyVerdict::kRefused : ReplyVerdict::kDelivered;
}

}  // namespace report_sdk
