// The 80-byte record of the channel's ring.
#pragma once

#include <cstdint>

namespace ipc {

// What a record carries (the byte at offset 12). A message of up to 64 bytes is one kSingle record;
// a longer one is one kChunk reference, or a kFirstFragment and kNextFragments when no chunk is free.
enum ShmRecordKind : uint8_t {
  kSingle = 0,
  kChunk = 1,
  kFirstFragment = 2,
  kNextFragment = 3,
};

struct ShmMessage {
  static constexpr int kDataBytes = 64;
  uint32_t sender_id = 0;  // connection id of the sending channel object
  uint32_t msg_id = 0;     // from the channel's message counter
  int32_t remain = 0;      // message size minus the bytes up to and including this record
  uint8_t kind = kSingle;
  uint8_t unused[3] = {0, 0, 0};
  uint8_t data[kDataBytes] = {};  // fragment bytes; for kChunk: i32 chunk id, u32 chunk generation

  // Bytes of the message in this record (64 + remain, at most 64).
  int64_t size() const { return int64_t{kDataBytes} + remain; }
};
static_assert(sizeof(ShmMessage) == 80);

}  // namespace ipc
