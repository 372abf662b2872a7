// The ring of a channel in its queue region, as every process sees it. Layout (little-endian):
//   0 u32 connections (one bit per receiver)   4 u32 init lock   8 byte constructed
//   64 u32 commit index (records ever claimed; the next goes to slot index mod 256)
//   128 u64 epoch word (top byte bumped by each forced push)
//   192 + 96 i: slot i = an 80-byte record, u64 read word at +80, u64 commit flag at +88.
// Read word: bits 0-31 receivers still to read the record, 32-55 a change counter, 56-63 the epoch
// the slot was claimed under. Commit flag: 0 fresh; ~index (64-bit) once the record of that index
// is readable; index + 256 (mod 2^32) once its last reader is done and the slot is free again.
//
// A sender owns an index by advancing the commit index by compare-and-swap, so two senders never
// write one slot, and a "full" verdict is only given while the commit index stands still.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ipc/shm_chunk_storage.h"
#include "ipc/shm_message.h"

namespace ipc {

// The chunk a kChunk record refers to.
struct ChunkRef {
  int32_t id = -1;
  uint32_t generation = 0;
};
ChunkRef ChunkRefOf(const ShmMessage& record);

class ShmQueue {
 public:
  static constexpr size_t kRegionSize = 24832;
  static constexpr uint32_t kSlots = 256;

  ShmQueue() = default;
  ShmQueue(void* region, ShmChunkStorage* chunks) : base_(static_cast<uint8_t*>(region)), chunks_(chunks) {}
  bool valid() const { return base_ != nullptr; }

  // Clears connections and the init lock once per region lifetime.
  void InitHeader();

  uint32_t connections() const;
  uint32_t commit_index() const;
  uint64_t epoch() const;

  // Takes the lowest free receiver bit; 0 when all 32 are taken.
  uint32_t TakeBit();
  void DropBit(uint32_t bit);

  enum class PushResult { kPushed, kFull, kNoReceiver };
  PushResult Push(const ShmMessage& message);
  // Makes room by removing the receivers that have not read the slot to be overwritten.
  PushResult ForcePush(const ShmMessage& message);

  enum class PopResult { kEmpty, kRecord, kLapped };
  // Reads the record at `cursor` for the receiver of `bit`. kLapped: the record at the cursor was
  // overwritten before this receiver read it (the cursor no longer means anything).
  PopResult Pop(uint32_t bit, uint32_t& cursor, ShmMessage* out);
  // Whether a sender may be waiting for room in the slot of record `index`, which a receiver has
  // just read: a full ring waits for the slot of the commit index, and that holds index + 256.
  bool SenderMayWaitFor(uint32_t index) const;
  // Gives up the receiver's share of the records from `cursor` to the commit index (at most one
  // ring), returning their chunks; the cursor ends at the commit index.
  void Drain(uint32_t bit, uint32_t& cursor);

 private:
  std::atomic_ref<uint32_t> Word32(size_t offset) const;
  std::atomic_ref<uint64_t> Word64(size_t offset) const;
  std::atomic_ref<uint64_t> ReadWord(uint32_t slot) const;
  std::atomic_ref<uint64_t> CommitFlag(uint32_t slot) const;
  void LoadRecord(uint32_t slot, ShmMessage* out) const;
  void StoreRecord(uint32_t slot, const ShmMessage& message) const;
  enum class SlotState { kClaimable, kFull, kSettling, kRetry };
  SlotState Judge(uint32_t t, uint64_t e, uint32_t cc, uint64_t f, uint64_t w) const;
  void Publish(uint32_t t, const ShmMessage& message, uint64_t e, uint32_t cc);
  void ReleaseChunkOf(const ShmMessage& record, uint32_t unread);
  // Clears the receiver's bit in the read word of the record whose commit flag is `flag`; the last
  // reader frees the slot. False when the bit was not in the read word.
  bool LeaveSlot(uint32_t slot, uint64_t flag, uint32_t bit, uint32_t index);

  uint8_t* base_ = nullptr;
  ShmChunkStorage* chunks_ = nullptr;
};

}  // namespace ipc
