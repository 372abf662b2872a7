// Reads codec fields from a buffer. Readers find their tag by scanning forward from the cursor and
// skipping lower tags, so a record's fields are read in ascending tag order; the cursor never moves
// back. Nothing is read beyond the buffer, and skipping nested fields uses no recursion, so bytes
// from a peer can neither overrun the buffer nor exhaust the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "report_sdk/report/tag_containers.h"
#include "report_sdk/report/tag_struct.h"
#include "report_sdk/report/tag_types.h"

namespace report_sdk {

class TagInputStream {
 public:
  TagInputStream() = default;
  explicit TagInputStream(std::string_view bytes) { SetBytes(bytes); }

  // Copies the bytes and starts reading at the first.
  void SetBytes(std::string_view bytes);
  uint32_t cursor() const { return cursor_; }
  size_t remaining() const { return buffer_.size() - cursor_; }
  // The text of the last failure, cut to 31 characters.
  const char* error() const { return error_; }

  // Typed readers. A required field that is absent is a decode error; an absent optional field
  // leaves the target as it was and succeeds.
  int ReadInt8(int8_t* target, uint8_t tag);  // always optional
  int ReadInt16(int16_t* target, uint8_t tag, bool required);
  int ReadInt32(int32_t* target, uint8_t tag, bool required);
  int ReadInt64(int64_t* target, uint8_t tag);  // always required
  int ReadText(std::string* target, uint8_t tag, bool required);
  int ReadByteList(std::string* target, uint8_t tag);  // always required
  // Keeps each entry's key field and value field as encoded (head included).
  int ReadMap(TagMap* target, uint8_t tag, bool required);
  // Keys and values decoded as texts.
  int ReadTextMap(TagMap* target, uint8_t tag, bool required);
  // Keys as texts at tag 0, values as byte lists at tag 1. An entry that fails to decode is kept with
  // what was read of it, and reading goes on with the next one while the input still moves on.
  int ReadTextToBytesMap(TagMap* target, uint8_t tag);  // always optional
  // Keeps each element as encoded.
  int ReadList(TagArray* target, uint8_t tag, bool required);
  // Runs the record's reader over the struct's fields (between its begin head and matching end).
  int ReadStruct(TagStruct* record, uint8_t tag);  // always required

  // Stream operations the readers build on.
  int Peek(void* target, uint32_t count, uint32_t offset);
  // Decodes the head at the cursor without moving; gives its length in bytes.
  int PeekHead(TagType* type, uint8_t* tag, uint32_t* length);
  // Leaves the cursor on the head of `tag`; kTagAbsent when a higher tag, a struct end or the end of
  // the buffer comes first.
  int SkipToTag(uint8_t tag);
  // Moves past the payload of a field whose head (of `type`) the cursor has just passed.
  int SkipPayload(TagType type);
  // From just after a struct-begin head to just after its matching struct-end head, whose start
  // goes to `end_head`.
  int SkipToStructEnd(uint32_t* end_head);

 private:
  int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Overflow();
  int Move(uint64_t count);
  int ReadBigEndian(uint64_t* value, int bytes);
  // Finds the field and checks its type against `accepted` (a bit per type); on success the cursor
  // is past the head and `type` holds the field's type.
  int Locate(uint8_t tag, bool required, TagType* type);
  int ReadInteger(int64_t* value, uint8_t tag, bool required, uint32_t accepted, const char* name);
  template <typename T>
  int ReadNarrowInteger(T* target, uint8_t tag, bool required, uint32_t accepted, const char* name);
  int ReadCount(int32_t* count);
  int LocateMap(uint8_t tag, bool required, int32_t* count);
  int ReadMapEntries(TagMap* target, uint8_t tag, bool required,
                     const std::function<bool(std::string*, std::string*)>& read_entry);
  int ReadRawField(std::string* field);

  TagBuffer buffer_;
  uint32_t cursor_ = 0;
  char error_[32] = {};
  TagType head_type_ = TagType::kInt8;
  uint8_t head_tag_ = 0;
};

}  // namespace report_sdk
