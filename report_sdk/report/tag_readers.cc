// The typed readers of TagInputStream.
#include "report_sdk/report/tag_input_stream.h"

#include <cstring>
#include <functional>

namespace report_sdk {

namespace {

// One bit per type value, so a set of accepted types is a mask; each integer mask also takes the
// narrower forms, because the writer narrows every value it can.
constexpr uint32_t Bit(TagType type) { return 1u << static_cast<int>(type); }

constexpr uint32_t kInt8Types = Bit(TagType::kInt8) | Bit(TagType::kZero);
constexpr uint32_t kInt16Types = kInt8Types | Bit(TagType::kInt16);
constexpr uint32_t kInt32Types = kInt16Types | Bit(TagType::kInt32);
constexpr uint32_t kInt64Types = kInt32Types | Bit(TagType::kInt64);

// Payload widths of the integer types; kZero carries no payload and gives 0.
int PayloadSize(TagType type) {
  switch (type) {
    case TagType::kInt8: return 1;
    case TagType::kInt16: return 2;
    case TagType::kInt32: return 4;
    case TagType::kInt64: return 8;
    default: return 0;
  }
}

}  // namespace

// After SkipToTag succeeds the cursor is on this tag's head, so PeekHead only supplies its type
// and length for stepping past it. An absent optional field returns kTagAbsent for the caller to
// turn into kTagOk.
int TagInputStream::Locate(uint8_t tag, bool required, TagType* type) {
  int result = SkipToTag(tag);
  if (result == kTagAbsent && required) return Fail("require field not exist, tag: %d", tag);
  if (result != kTagOk) return result;
  uint8_t found_tag;
  uint32_t length;
  PeekHead(type, &found_tag, &length);
  cursor_ += length;
  return kTagOk;
}

int TagInputStream::ReadInteger(int64_t* value, uint8_t tag, bool required, uint32_t accepted,
                                const char* name) {
  TagType type;
  if (int result = Locate(tag, required, &type); result != kTagOk) return result;
  // ReadInt16 meeting a kInt32 field fails here, even when the value would fit in 16 bits.
  if ((Bit(type) & accepted) == 0) {
    return Fail("read '%s' type mismatch, tag: %d, get type: %d.", name, tag, static_cast<int>(type));
  }
  // The payload is read big-endian into the low bytes of raw and sign-extended by shifting it to
  // the top and back: a kInt16 payload 0x8000 gives -32768. A kZero field is set to 0 directly,
  // because shifting a 64-bit value by 64 is undefined.
  const int size = PayloadSize(type);
  uint64_t raw = 0;
  if (ReadBigEndian(&raw, size) != kTagOk) return kTagDecodeError;
  // Sign-extend from the payload's width.
  const int unused_bits = 64 - 8 * size;
  *value = size == 0 ? 0 : static_cast<int64_t>(raw << unused_bits) >> unused_bits;
  return kTagOk;
}

template <typename T>
int TagInputStream::ReadNarrowInteger(T* target, uint8_t tag, bool required, uint32_t accepted, const char* name) {
  int64_t value;
  const int result = ReadInteger(&value, tag, required, accepted, name);
  // Each mask accepts only forms no wider than T, so the cast keeps the value. An absent optional
  // field leaves the target untouched.
  if (result == kTagAbsent) return kTagOk;
  if (result == kTagOk) *target = static_cast<T>(value);
  return result;
}

int TagInputStream::ReadInt8(int8_t* target, uint8_t tag) {
  return ReadNarrowInteger(target, tag, false, kInt8Types, "Char");
}

int TagInputStream::ReadInt16(int16_t* target, uint8_t tag, bool required) {
  return ReadNarrowInteger(target, tag, required, kInt16Types, "Short");
}

int TagInputStream::ReadInt32(int32_t* target, uint8_t tag, bool required) {
  return ReadNarrowInteger(target, tag, required, kInt32Types, "Int32");
}

int TagInputStream::ReadInt64(int64_t* target, uint8_t tag) {
  return ReadInteger(target, tag, true, kInt64Types, "Int64");
}

// Counts are Int32 fields at tag 0 directly after their container's head.
int TagInputStream::ReadCount(int32_t* count) { return ReadInt32(count, 0, true); }

int TagInputStream::ReadText(std::string* target, uint8_t tag, bool required) {
  TagType type;
  int result = Locate(tag, required, &type);
  if (result == kTagAbsent) return kTagOk;
  if (result != kTagOk) return result;
  uint64_t size = 0;
  // A kShortText length is one byte (0 to 255) and a kLongText length four bytes capped at
  // kTagMaxTextSize. The content must fit in what is left of the buffer before it is copied.
  if (type == TagType::kShortText) {
    if (ReadBigEndian(&size, 1) != kTagOk) return kTagDecodeError;
  } else if (type == TagType::kLongText) {
    if (ReadBigEndian(&size, 4) != kTagOk) return kTagDecodeError;
    if (size > kTagMaxTextSize) {
      return Fail("invalid string size, tag: %d, size: %d", tag, static_cast<int32_t>(size));
    }
  } else {
    return Fail("read 'string' type mismatch, tag: %d, get type: %d.", tag, static_cast<int>(type));
  }
  if (size > remaining()) return Overflow();
  target->assign(buffer_, cursor_, size);
  cursor_ += static_cast<uint32_t>(size);
  return kTagOk;
}

int TagInputStream::ReadByteList(std::string* target, uint8_t tag) {
  TagType type;
  if (int result = Locate(tag, true, &type); result != kTagOk) return result;
  if (type != TagType::kByteList) return Fail("type mismatch, tag: %d, type: %d", tag, static_cast<int>(type));
  TagType element;
  uint8_t element_tag;
  uint32_t length;
  // The layout matches WriteByteList: a kByteList head, a kInt8 element head at tag 0, a count,
  // then the raw bytes.
  if (PeekHead(&element, &element_tag, &length) != kTagOk) return kTagDecodeError;
  if (element != TagType::kInt8) {
    return Fail("type mismatch, tag: %d, type: %d, %d", tag, static_cast<int>(type), static_cast<int>(element));
  }
  cursor_ += length;
  int32_t count = 0;
  if (ReadCount(&count) != kTagOk) return kTagDecodeError;
  if (count < 0) {
    return Fail("invalid size, tag: %d, type: %d, %d, size: %d", tag, static_cast<int>(type),
                static_cast<int>(element), count);
  }
  if (static_cast<size_t>(count) > remaining()) return Overflow();
  target->assign(buffer_, cursor_, count);
  cursor_ += count;
  return kTagOk;
}

int TagInputStream::ReadRawField(std::string* field) {
  // Copies the head and the payload as one encoded field; SkipPayload finds where the payload
  // ends, nested structs included.
  const uint32_t start = cursor_;
  TagType type;
  uint8_t tag;
  uint32_t length;
  if (PeekHead(&type, &tag, &length) != kTagOk) return kTagDecodeError;
  cursor_ += length;
  if (int result = SkipPayload(type); result != kTagOk) return result;
  field->assign(buffer_, start, cursor_ - start);
  return kTagOk;
}

// The shared start of the map readers: the head and a count that is not negative.
int TagInputStream::LocateMap(uint8_t tag, bool required, int32_t* count) {
  TagType type;
  if (int result = Locate(tag, required, &type); result != kTagOk) return result;
  if (type != TagType::kMap) {
    return Fail("read 'map' type mismatch, tag: %d, get type: %d.", tag, static_cast<int>(type));
  }
  if (ReadCount(count) != kTagOk) return kTagDecodeError;
  if (*count < 0) return Fail("invalid map, tag: %d, size: %d", tag, *count);
  return kTagOk;
}

int TagInputStream::ReadMapEntries(TagMap* target, uint8_t tag, bool required,
                                   const std::function<bool(std::string*, std::string*)>& read_entry) {
  int32_t count = 0;
  int result = LocateMap(tag, required, &count);
  if (result == kTagAbsent) return kTagOk;
  if (result != kTagOk) return result;
  // An entry is appended only when both halves decode. On a failure the entries before it stay in
  // the target and the result is kTagDecodeError.
  for (int32_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!read_entry(&key, &value)) return kTagDecodeError;
    target->Append(key, value);
  }
  return kTagOk;
}

int TagInputStream::ReadMap(TagMap* target, uint8_t tag, bool required) {
  return ReadMapEntries(target, tag, required, [this](std::string* key, std::string* value) {
    return ReadRawField(key) == kTagOk && ReadRawField(value) == kTagOk;
  });
}

int TagInputStream::ReadTextMap(TagMap* target, uint8_t tag, bool required) {
  return ReadMapEntries(target, tag, required, [this](std::string* key, std::string* value) {
    return ReadText(key, 0, true) == kTagOk && ReadText(value, 1, true) == kTagOk;
  });
}

int TagInputStream::ReadTextToBytesMap(TagMap* target, uint8_t tag) {
  int32_t count = 0;
  int result = LocateMap(tag, false, &count);
  if (result == kTagAbsent) return kTagOk;
  if (result != kTagOk) return result;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t entry_start = cursor_;
    std::string key, value;
    // The value is read even when the key failed, and the entry is appended with whatever each
    // read left. Once the map head and count decode, the result is kTagOk whatever the entries
    // did.
    const bool key_read = ReadText(&key, 0, true) == kTagOk;
    const bool whole = ReadByteList(&value, 1) == kTagOk && key_read;
    target->Append(key, value);
    // A broken entry that moved nothing would fail the same way for every count left.
    if (!whole && cursor_ == entry_start) break;
  }
  return kTagOk;
}

int TagInputStream::ReadList(TagArray* target, uint8_t tag, bool required) {
  TagType type;
  int result = Locate(tag, required, &type);
  if (result == kTagAbsent) return kTagOk;
  if (result != kTagOk) return result;
  if (type != TagType::kList) return Fail("type mismatch, tag: %d, type: %d", tag, static_cast<int>(type));
  int32_t count = 0;
  if (ReadCount(&count) != kTagOk) return kTagDecodeError;
  if (count < 0) return Fail("invalid size, tag: %d, type: %d, %d, size: %d", tag, static_cast<int>(type), 0, count);
  // As in the map readers, an element is appended only when it decodes, and the first failure ends
  // the list.
  for (int32_t i = 0; i < count; ++i) {
    std::string element;
    if (ReadRawField(&element) != kTagOk) return kTagDecodeError;
    target->Append(element);
  }
  return kTagOk;
}

int TagInputStream::ReadStruct(TagStruct* record, uint8_t tag) {
  TagType type;
  if (int result = Locate(tag, true, &type); result != kTagOk) return result;
  if (type != TagType::kStructBegin) {
    return Fail("read 'struct' type mismatch, tag: %d, get type: %d.", tag, static_cast<int>(type));
  }
  // SkipToStructEnd finds the matching end first, so the outer cursor ends past the struct
  // whatever the record reads, and any fields the record does not read are skipped.
  const uint32_t start = cursor_;
  uint32_t end_head = 0;
  if (int result = SkipToStructEnd(&end_head); result != kTagOk) return result;
  // The record reads a stream holding only its own fields, so its SkipToTag meets the end of the
  // buffer rather than the struct's end or later fields. On failure the inner stream's error text
  // is copied out.
  TagInputStream fields(std::string_view(buffer_).substr(start, end_head - start));
  int result = record->ReadFields(fields);
  if (result != kTagOk) std::memcpy(error_, fields.error_, sizeof(error_));
  return result;
}

}  // namespace report_sdk
