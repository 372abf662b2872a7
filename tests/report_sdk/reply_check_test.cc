/*
 * Tests CheckReply, which sorts the bytes of a server reply into verdicts, and
 * SignetRequest::CheckResponse, which judges replies with the process session key. Replies are
 * made by EncodeReplyFrame and SealReplyFrame, or built by hand with TagOutputStream,
 * SocketResponsePackage and FramePayload. This lets a case break one layer at a time: the frame,
 * the encrypted body, the attributes or the result inside them.
 */
#include <string>

#include <gtest/gtest.h>

#include "report_sdk/report/frame.h"
#include "report_sdk/report/key_material.h"
#include "report_sdk/report/packet_cipher.h"
#include "report_sdk/report/reply_check.h"
#include "report_sdk/report/signet_packets.h"
#include "report_sdk/report/signet_request.h"
#include "report_sdk/report/tag_output_stream.h"
#include "tests/report_sdk/hex.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/temp_machine_root.h"
#include "tools/signet_standin/reply_encoder.h"

namespace report_sdk {

namespace {

using report_sdk_testing::Hex;
using signet_standin::EncodeReplyFrame;
using signet_standin::SealReplyFrame;

// Sixteen characters, the key length CompressAndEncrypt accepts.
constexpr char kReplyKey[] = "00112233AABBCCDD";

// Reply fields whose attributes hold one entry of the given key and value.
std::string ReplyFieldsWithAttribute(const std::string& key, const std::string& value) {
  // The attributes are written as a tagged map in their own stream, and those bytes become the
  // reply's attributes field.
  TagOutputStream attributes;
  attributes.WriteHead(TagType::kMap, 0);
  attributes.WriteInt32(1, 0);
  attributes.WriteText(key, 0);
  attributes.WriteByteList(value, 1);
  ReplyPacket reply;
  reply.attributes = attributes.bytes();
  TagOutputStream fields;
  // Only the reply's fields are serialised here; the caller seals them with the reply key.
  reply.WriteFields(fields);
  return fields.bytes();
}

std::string ReplyWithBody(const std::string& body) {
  SocketResponsePackage envelope;
  envelope.body = body;
  TagOutputStream payload;
  envelope.WriteFields(payload);
  // value() throws if FramePayload refuses the payload.
  return FramePayload(payload.bytes()).value();
}

}  // namespace

TEST(ReplyCheck, OnlyADecodedVerdictOtherThanFailedIsDelivery) {
  const std::string delivered = EncodeReplyFrame(0, kReplyKey);
  struct Case {
    const char* what;
    std::string reply;
    ReplyVerdict verdict;
  };
  const Case cases[] = {
      {"result 0", delivered, ReplyVerdict::kDelivered},
      {"result 1", EncodeReplyFrame(1, kReplyKey), ReplyVerdict::kDelivered},
      {"result -1", EncodeReplyFrame(-1, kReplyKey), ReplyVerdict::kRefused},
      {"empty", "", ReplyVerdict::kEmpty},
      {"three bytes", "abc", ReplyVerdict::kUndecodable},
      {"random bytes", testing_support::PseudoRandomBytes(300, 9), ReplyVerdict::kUndecodable},
      {"sealed with another key", EncodeReplyFrame(0, "FFEEDDCCBBAA9988"), ReplyVerdict::kUndecodable},
      {"no detail attribute",
       SealReplyFrame(ReplyFieldsWithAttribute("other", Hex("0A 0C 16 00 2C 36 00 0B")), kReplyKey),
       ReplyVerdict::kUndecodable},
      {"detail without its result",
       SealReplyFrame(ReplyFieldsWithAttribute("detail", Hex("0A 16 00 2C 36 00 0B")), kReplyKey),
       ReplyVerdict::kUndecodable},
      {"body of 17 bytes", ReplyWithBody(CompressAndEncrypt("x", kReplyKey).value() + "y"), ReplyVerdict::kUndecodable},
      {"body of 0 bytes", ReplyWithBody(""), ReplyVerdict::kUndecodable},
      {"frame cut short", delivered.substr(0, delivered.size() / 2), ReplyVerdict::kUndecodable},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckReply(c.reply, kReplyKey), c.verdict) << c.what;
}

TEST(ReplyCheck, RequestJudgesRepliesWithTheProcessSessionKey) {
  testing_support::TempMachineRoot root;
  std::shared_ptr<SignetRequest> request = MakeSignetRequest("ev", {});
  // Instance is process-wide, so the request checks replies with this same key.
  const std::string& key = Signet::KeyMaterial::Instance().session_key();
  EXPECT_TRUE(request->CheckResponse(EncodeReplyFrame(0, key)));
  EXPECT_FALSE(request->CheckResponse(EncodeReplyFrame(-1, key)));
  EXPECT_FALSE(request->CheckResponse(""));
}

}  // namespace report_sdk
