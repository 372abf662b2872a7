// Writes codec fields to a growing buffer. The stream keeps the first failure, so a record's writer
// writes all its fields and then answers with status().
#pragma once

#include <cstdint>
#include <string_view>

#include "report_sdk/report/tag_containers.h"
#include "report_sdk/report/tag_struct.h"
#include "report_sdk/report/tag_types.h"

namespace report_sdk {

class TagOutputStream {
 public:
  const TagBuffer& bytes() const { return buffer_; }
  TagBuffer TakeBytes() { return std::move(buffer_); }
  // kTagOk, or the first failure of a write.
  int status() const { return status_; }

  void WriteHead(TagType type, uint8_t tag);
  // Integers take the narrowest form that holds them; 0 is a lone zero-type head.
  void WriteInt8(int8_t value, uint8_t tag);
  void WriteInt16(int16_t value, uint8_t tag);
  void WriteInt32(int32_t value, uint8_t tag);
  void WriteInt64(int64_t value, uint8_t tag);

  // A size that its length field cannot hold fails the stream (kTagBadArgument).
  void WriteText(std::string_view text, uint8_t tag);
  // Keys and values are texts, written in the map's order.
  void WriteTextMap(const TagMap& map, uint8_t tag);
  void WriteByteList(std::string_view bytes, uint8_t tag);
  // Elements are already encoded fields and go out as they are.
  void WriteList(const TagArray& elements, uint8_t tag);
  // Records travel at tag 0 only: struct-begin, the record's fields, struct-end.
  void WriteStruct(const TagStruct& record);

 private:
  void AppendBigEndian(uint64_t value, int bytes);
  bool WriteCount(size_t count);
  void SetFailed(int result);

  TagBuffer buffer_;
  int status_ = kTagOk;
};

}  // namespace report_sdk
