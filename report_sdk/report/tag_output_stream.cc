/*
 * Encodes codec fields into a growing byte string. Each writer emits a head through WriteHead and
 * then its payload. Integers step down the Int64, Int32, Int16, Int8 chain to the narrowest form
 * that holds them, and sizes go out as Int32 counts at tag 0. A failure does not stop writing;
 * SetFailed keeps only the first result for status().
 */
#include "report_sdk/report/tag_output_stream.h"

#include <limits>

namespace report_sdk {

namespace {

// Compares in Wide, to which Narrow's limits convert, so Fits<int8_t>(int16_t{200}) is false and
// Fits<int8_t>(int16_t{100}) is true.
template <typename Narrow, typename Wide>
bool Fits(Wide value) {
  return value >= std::numeric_limits<Narrow>::min() && value <= std::numeric_limits<Narrow>::max();
}

}  // namespace

// Most significant byte first: 0x012C with 2 bytes gives 0x01 then 0x2C.
void TagOutputStream::AppendBigEndian(uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) buffer_.push_back(static_cast<char>(value >> (8 * i)));
}

void TagOutputStream::WriteHead(TagType type, uint8_t tag) {
  const auto type_bits = static_cast<uint8_t>(type);
  // Tag 3 with kInt32 gives the single byte 0x32. Tag 15 would put 0xF in the high nibble and look
  // like the long-head mark, so from tag 15 up the tag goes in a second byte after 0xF0 | type.
  if (tag <= kLastShortHeadTag) {
    buffer_.push_back(static_cast<char>((tag << 4) | type_bits));
  } else {
    buffer_.push_back(static_cast<char>(kTagLongHeadMark | type_bits));
    buffer_.push_back(static_cast<char>(tag));
  }
}

void TagOutputStream::WriteInt8(int8_t value, uint8_t tag) {
  if (value == 0) return WriteHead(TagType::kZero, tag);
  WriteHead(TagType::kInt8, tag);
  buffer_.push_back(static_cast<char>(value));
}

void TagOutputStream::WriteInt16(int16_t value, uint8_t tag) {
  // Each width hands down to the next narrower one; WriteInt64(300) ends here with a kInt16 head
  // and the bytes 0x01 0x2C.
  if (Fits<int8_t>(value)) return WriteInt8(static_cast<int8_t>(value), tag);
  WriteHead(TagType::kInt16, tag);
  AppendBigEndian(static_cast<uint16_t>(value), 2);
}

void TagOutputStream::WriteInt32(int32_t value, uint8_t tag) {
  if (Fits<int16_t>(value)) return WriteInt16(static_cast<int16_t>(value), tag);
  WriteHead(TagType::kInt32, tag);
  AppendBigEndian(static_cast<uint32_t>(value), 4);
}

void TagOutputStream::WriteInt64(int64_t value, uint8_t tag) {
  if (Fits<int32_t>(value)) return WriteInt32(static_cast<int32_t>(value), tag);
  WriteHead(TagType::kInt64, tag);
  AppendBigEndian(static_cast<uint64_t>(value), 8);
}

void TagOutputStream::SetFailed(int result) {
  if (status_ == kTagOk) status_ = result;
}

bool TagOutputStream::WriteCount(size_t count) {
  // The reader takes counts as Int32 and refuses negatives, so a larger size fails the stream
  // instead of being written.
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    SetFailed(kTagBadArgument);
    return false;
  }
  WriteInt32(static_cast<int32_t>(count), 0);
  return true;
}

void TagOutputStream::WriteText(std::string_view text, uint8_t tag) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) return SetFailed(kTagBadArgument);
  // A 300-byte text takes a kLongText head and the length bytes 00 00 01 2C; anything under 256
  // takes one length byte.
  if (text.size() < 256) {
    WriteHead(TagType::kShortText, tag);
    buffer_.push_back(static_cast<char>(text.size()));
  } else {
    WriteHead(TagType::kLongText, tag);
    AppendBigEndian(text.size(), 4);
  }
  buffer_.append(text);
}

void TagOutputStream::WriteTextMap(const TagMap& map, uint8_t tag) {
  WriteHead(TagType::kMap, tag);
  // On a failed count the map head is already in the buffer and no entries follow; status()
  // carries the failure.
  if (!WriteCount(map.size())) return;
  for (size_t i = 0; i < map.size(); ++i) {
    WriteText(map.keys()[i], 0);
    WriteText(map.values()[i], 1);
  }
}

void TagOutputStream::WriteByteList(std::string_view bytes, uint8_t tag) {
  WriteHead(TagType::kByteList, tag);
  WriteHead(TagType::kInt8, 0);  // the element head: bytes
  if (WriteCount(bytes.size())) buffer_.append(bytes);
}

void TagOutputStream::WriteList(const TagArray& elements, uint8_t tag) {
  WriteHead(TagType::kList, tag);
  if (!WriteCount(elements.size())) return;
  for (size_t i = 0; i < elements.size(); ++i) buffer_.append(elements[i]);
}

void TagOutputStream::WriteStruct(const TagStruct& record) {
  TagOutputStream fields;
  // The fields go to a stream of their own first, so a record whose writer fails adds nothing to
  // this buffer.
  if (int result = record.WriteFields(fields); result != kTagOk) return SetFailed(result);
  WriteHead(TagType::kStructBegin, 0);
  buffer_.append(fields.bytes());
  WriteHead(TagType::kStructEnd, 0);
}

}  // namespace report_sdk
