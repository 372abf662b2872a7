/*
 * Reads the tagged binary format from its own copy of the input, moving a cursor through it. Each
 * field starts with a head: the low four bits give the type, and the high four bits give the tag,
 * unless all bits of kTagLongHeadMark are set, in which case a second byte holds the tag. Callers
 * peek a head and then read or skip its value. SkipToTag walks past lower tags, while SkipPayload
 * and SkipToStructEnd step over whole values, nested containers included. Failures return
 * kTagDecodeError and leave a message in error_.
 */
#include "report_sdk/report/tag_input_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace report_sdk {

void TagInputStream::SetBytes(std::string_view bytes) {
  buffer_.assign(bytes);
  cursor_ = 0;
}

int TagInputStream::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof(error_), format, args);
  va_end(args);
  return kTagDecodeError;
}

int TagInputStream::Overflow() {
  return Fail("buffer overflow when peekBuf, over %u.", static_cast<unsigned>(buffer_.size()));
}

int TagInputStream::Move(uint64_t count) {
  // The count is compared as 64 bits before narrowing, so a huge text length read from the input
  // fails instead of wrapping the 32-bit cursor.
  if (count > remaining()) return Overflow();
  cursor_ += static_cast<uint32_t>(count);
  return kTagOk;
}

int TagInputStream::Peek(void* target, uint32_t count, uint32_t offset) {
  // offset plus count is widened to 64 bits, so their sum cannot wrap past the check.
  if (static_cast<uint64_t>(offset) + count > remaining()) return Overflow();
  std::memcpy(target, buffer_.data() + cursor_ + offset, count);
  return kTagOk;
}

int TagInputStream::ReadBigEndian(uint64_t* value, int bytes) {
  if (static_cast<size_t>(bytes) > remaining()) return Overflow();
  uint64_t v = 0;
  // For the bytes 0x01 0x02 with bytes = 2, v becomes 0x0102, which is 258.
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(buffer_[cursor_ + i]);
  cursor_ += bytes;
  *value = v;
  return kTagOk;
}

int TagInputStream::PeekHead(TagType* type, uint8_t* tag, uint32_t* length) {
  uint8_t first = 0;
  if (Peek(&first, 1, 0) != kTagOk) return kTagDecodeError;
  head_type_ = static_cast<TagType>(first & 0x0F);
  // A long head takes two bytes, with the tag in the second. length tells the caller how far to
  // move past the head, because PeekHead never moves the cursor.
  if ((first & kTagLongHeadMark) == kTagLongHeadMark) {
    if (Peek(&head_tag_, 1, 1) != kTagOk) return kTagDecodeError;
    *length = 2;
  } else {
    head_tag_ = first >> 4;
    *length = 1;
  }
  *type = head_type_;
  *tag = head_tag_;
  return kTagOk;
}

int TagInputStream::SkipToTag(uint8_t wanted) {
  for (;;) {
    TagType type;
    uint8_t tag;
    uint32_t length;
    if (PeekHead(&type, &tag, &length) != kTagOk) return kTagAbsent;
    if (tag == wanted) return kTagOk;
    // This relies on fields coming in ascending tag order: a higher tag or the struct's end means
    // the wanted tag is absent, and the cursor stays on that head.
    if (tag > wanted || type == TagType::kStructEnd) {
      Fail("tag %d not found", tag);
      return kTagAbsent;
    }
    cursor_ += length;
    if (int result = SkipPayload(type); result != kTagOk) return result;
  }
}

// One explicit stack of open containers instead of recursion: a map or list frame counts the
// fields still inside it, a struct frame lasts until its end head.
int TagInputStream::SkipPayload(TagType type) {
  struct Open {
    bool is_struct;
    uint64_t fields_left;
  };
  std::vector<Open> open;
  for (;;) {
    switch (type) {
      case TagType::kInt8: if (Move(1) != kTagOk) return kTagDecodeError; break;
      case TagType::kInt16: if (Move(2) != kTagOk) return kTagDecodeError; break;
      case TagType::kInt32:
      case TagType::kFloat: if (Move(4) != kTagOk) return kTagDecodeError; break;
      case TagType::kInt64:
      case TagType::kDouble: if (Move(8) != kTagOk) return kTagDecodeError; break;
      case TagType::kShortText:
      case TagType::kLongText: {
        uint64_t size = 0;
        if (ReadBigEndian(&size, type == TagType::kShortText ? 1 : 4) != kTagOk) return kTagDecodeError;
        if (Move(size) != kTagOk) return kTagDecodeError;
        break;
      }
      case TagType::kMap:
      case TagType::kList: {
        int32_t count = 0;
        if (ReadCount(&count) != kTagOk) return kTagDecodeError;
        // A map of 3 entries holds 6 fields, a key and a value for each entry.
        const uint64_t fields = type == TagType::kMap ? 2 * static_cast<uint64_t>(count) : count;
        // An empty or negative-count container pushes no frame, so nothing more is read for it.
        if (count > 0) open.push_back({false, fields});
        break;
      }
      case TagType::kStructBegin: open.push_back({true, 0}); break;
      case TagType::kStructEnd:
      case TagType::kZero: break;
      // A byte list carries an inner head that must be kInt8, followed by a count and that many
      // raw bytes.
      case TagType::kByteList: {
        TagType element;
        uint8_t element_tag;
        uint32_t length;
        if (PeekHead(&element, &element_tag, &length) != kTagOk) return Overflow();
        if (element != TagType::kInt8) {
          return Fail("skipField with invalid type, type value: %d, %d.", static_cast<int>(type),
                      static_cast<int>(element));
        }
        cursor_ += length;
        int32_t count = 0;
        if (ReadCount(&count) != kTagOk) return kTagDecodeError;
        if (count > 0 && Move(count) != kTagOk) return kTagDecodeError;
        break;
      }
      default: return Fail("skipField with invalid type, type value:%d.", static_cast<int>(type));
    }
    // The next field to skip, if any container is still open.
    for (;;) {
      if (open.empty()) return kTagOk;
      // A list or map frame with no fields left is popped, and the loop moves on to its parent.
      if (!open.back().is_struct && open.back().fields_left == 0) {
        open.pop_back();
        continue;
      }
      uint8_t tag;
      uint32_t length;
      if (PeekHead(&type, &tag, &length) != kTagOk) return Overflow();
      cursor_ += length;
      if (open.back().is_struct) {
        // Only a struct end closes a struct frame; any other head is that struct's next field.
        if (type == TagType::kStructEnd) {
          open.pop_back();
          continue;
        }
      } else {
        --open.back().fields_left;
      }
      break;
    }
  }
}

int TagInputStream::SkipToStructEnd(uint32_t* end_head) {
  int depth = 1;
  for (;;) {
    TagType type;
    uint8_t tag;
    uint32_t length;
    if (PeekHead(&type, &tag, &length) != kTagOk) return Overflow();
    // The position is taken before advancing, so end_head points at the closing head itself rather
    // than past it.
    const uint32_t head = cursor_;
    cursor_ += length;
    // depth starts at 1 because the caller is already inside the struct, and nested begins raise
    // it so that only the matching end stops the walk.
    if (type == TagType::kStructBegin) {
      ++depth;
    } else if (type == TagType::kStructEnd) {
      if (--depth == 0) {
        *end_head = head;
        return kTagOk;
      }
    } else if (int result = SkipPayload(type); result != kTagOk) {
      return result;
    }
  }
}

}  // namespace report_sdk
