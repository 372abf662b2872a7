/*
 * Wraps a payload in a length-prefixed frame and strips such a frame again.
 */
#include "report_sdk/report/frame.h"

namespace report_sdk {

std::optional<std::string> FramePayload(std::string_view payload) {
  const size_t total = payload.size() + kFrameOverhead;
  if (total > kMaxFrameSize) return std::nullopt;
  std::string frame;
  frame.reserve(total);
  // A 300-byte payload gives a total of 304, which is 0x0130, so the size bytes are 0x01 and 0x30.
  frame.push_back(static_cast<char>(total >> 8));
  frame.push_back(static_cast<char>(total & 0xFF));
  frame.append(payload);
  frame.append("\r\n");
  return frame;
}

std::optional<std::string_view> PayloadOfFrame(std::string_view frame) {
  if (frame.size() < kFrameOverhead) return std::nullopt;
  // Skips the two size bytes and drops the final two bytes.
  return frame.substr(2, frame.size() - kFrameOverhead);
}

}  // namespace report_sdk
