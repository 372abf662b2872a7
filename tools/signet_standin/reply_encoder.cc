/*
 * Builds the reply frame for a verdict. EncodeReplyFrame wraps the verdict in a response
 * structure, a one-entry attribute map and reply fields, then hands these to SealReplyFrame, which
 * length-prefixes, compresses, encrypts and frames them.
 */
#include "tools/signet_standin/reply_encoder.h"

#include "report_sdk/report/frame.h"
#include "report_sdk/report/packet_cipher.h"
#include "report_sdk/report/signet_packets.h"
#include "report_sdk/report/tag_output_stream.h"

namespace signet_standin {

std::string EncodeReplyFrame(int32_t result, std::string_view session_key) {
  report_sdk::ResponsePackage response;
  response.result = result;
  report_sdk::TagOutputStream detail;
  detail.WriteStruct(response);

  report_sdk::TagOutputStream attributes;
  attributes.WriteHead(report_sdk::TagType::kMap, 0);
  attributes.WriteInt32(1, 0);
  attributes.WriteText(report_sdk::kDetailAttribute, 0);
  attributes.WriteByteList(detail.bytes(), 1);

  report_sdk::ReplyPacket reply;
  reply.short1 = 1;
  reply.attributes = attributes.bytes();
  report_sdk::TagOutputStream fields;
  reply.WriteFields(fields);
  return SealReplyFrame(fields.bytes(), session_key);
}

std::string SealReplyFrame(std::string_view reply_fields, std::string_view session_key) {
  const uint32_t length = static_cast<uint32_t>(reply_fields.size() + 4);
  std::string plain;
  // The 4-byte big-endian length counts itself: 10 bytes of fields give 14, written 00 00 00 0E.
  for (int shift = 24; shift >= 0; shift -= 8) plain.push_back(static_cast<char>(length >> shift));
  plain.append(reply_fields);
  std::optional<std::string> sealed = report_sdk::CompressAndEncrypt(plain, session_key);
  // A failed compression or encryption gives the empty string, as does a failed framing below.
  if (!sealed) return "";

  report_sdk::SocketResponsePackage envelope;
  envelope.body = std::move(*sealed);
  report_sdk::TagOutputStream payload;
  envelope.WriteFields(payload);
  return report_sdk::FramePayload(payload.bytes()).value_or("");
}

}  // namespace signet_standin
