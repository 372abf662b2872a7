// The analytics server's reply as the uploader judges it: the frame, its clear envelope, the body
// sealed with the session key, and the verdict inside. The bytes are taken as the whole reply, or
// sealed by the client's own cipher first so that the decrypted body and the compressed stream are
// what varies.
//
// Input: one byte choosing the form (0 the reply as received, 1 the decrypted body after its
// length, 2 the compressed stream), then the bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "report_sdk/report/frame.h"
#include "report_sdk/report/packet_cipher.h"
#include "report_sdk/report/reply_check.h"
#include "report_sdk/report/signet_packets.h"
#include "report_sdk/report/tag_output_stream.h"

namespace {

enum Form : uint8_t { kReceived, kBody, kCompressed, kForms };

constexpr std::string_view kSessionKey = "0123456789ABCDEF";

// The reply frame around an encrypted body, as the server sends it.
std::optional<std::string> Seal(std::string_view encrypted) {
  report_sdk::SocketResponsePackage envelope;
  envelope.body = std::string(encrypted);
  report_sdk::TagOutputStream out;
  if (envelope.WriteFields(out) != report_sdk::kTagOk) return std::nullopt;
  return report_sdk::FramePayload(out.bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] >= kForms) return -1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string> reply;
  switch (static_cast<Form>(data[0])) {
    case kReceived:
      reply = std::string(bytes);
      break;
    case kBody:
      if (std::optional<std::string> encrypted =
              report_sdk::CompressAndEncrypt(std::string(4, '\0') + std::string(bytes), kSessionKey)) {
        reply = Seal(*encrypted);
      }
      break;
    case kCompressed: {
      std::string blocks(bytes);
      report_sdk::PadToBlocks(&blocks);
      if (std::optional<std::string> encrypted = report_sdk::AesCbcEncrypt(blocks, kSessionKey))
        reply = Seal(*encrypted);
      break;
    }
    case kForms:
      break;
  }
  if (reply) (void)report_sdk::CheckReply(*reply, kSessionKey);
  return 0;
}
