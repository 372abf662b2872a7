// A frame on the analytics connection: a 16-bit big-endian total size, the payload, CR LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace report_sdk {

inline constexpr size_t kFrameOverhead = 4;
inline constexpr size_t kMaxFrameSize = 65535;

// Nothing when the frame would be longer than its size field can say.
std::optional<std::string> FramePayload(std::string_view payload);

// The bytes between the size field and the line end, neither of them checked; nothing for a frame
// shorter than both.
std::optional<std::string_view> PayloadOfFrame(std::string_view frame);

}  // namespace report_sdk
