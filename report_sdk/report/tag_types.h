// The tag codec's field types and result codes. A field is a head (its tag and type) and a payload;
// numbers are big-endian and written in the narrowest form that holds them.
#pragma once

#include <cstdint>
#include <string>

namespace report_sdk {

enum class TagType : uint8_t {
  kInt8 = 0,
  kInt16 = 1,
  kInt32 = 2,
  kInt64 = 3,
  kFloat = 4,   // only ever skipped
  kDouble = 5,  // only ever skipped
  kShortText = 6,
  kLongText = 7,
  kMap = 8,
  kList = 9,
  kStructBegin = 10,
  kStructEnd = 11,
  kZero = 12,
  kByteList = 13,
};

// Results of every codec operation.
inline constexpr int kTagOk = 0;
inline constexpr int kTagDecodeError = -3;  // the stream's error text says which
inline constexpr int kTagBadArgument = -5;
inline constexpr int kTagAbsent = -6;  // an optional field is missing; readers turn it into kTagOk

// Tags 0 to 14 share the head byte with the type; higher tags take a second byte.
inline constexpr uint8_t kTagLongHeadMark = 0xF0;
inline constexpr uint8_t kLastShortHeadTag = 14;

// Texts longer than this are refused when read.
inline constexpr uint32_t kTagMaxTextSize = 104857600;

// A byte string; std::string keeps the zero byte after the content that the wire's C peers expect.
using TagBuffer = std::string;

}  // namespace report_sdk
