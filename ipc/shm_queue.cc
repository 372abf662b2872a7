#include "ipc/shm_queue.h"

#include <cstring>
#include <mutex>

#include "ipc/report_line.h"
#include "ipc/spin_lock.h"

namespace ipc {
namespace {

constexpr size_t kConnections = 0;
constexpr size_t kInitLock = 4;
constexpr size_t kConstructed = 8;
constexpr size_t kCommitIndex = 64;
constexpr size_t kEpoch = 128;
constexpr size_t kSlotsAt = 192;
constexpr size_t kSlotSize = 96;
constexpr uint64_t kEpochStep = uint64_t{1} << 56;
constexpr uint64_t kCounterMask = uint64_t{0xFFFFFF} << 32;
// Yield steps a sender gives a last reader between clearing its bit and freeing the slot.
constexpr uint32_t kSettleSteps = 16;

// Commit flag of a readable record, and of a slot free for `index` (index arithmetic is mod 2^32).
uint64_t Readable(uint32_t index) { return ~uint64_t{index}; }
uint64_t FreeFor(uint32_t index) { return uint64_t{index}; }
bool IsReadable(uint64_t flag) { return (flag >> 32) == 0xFFFFFFFFu; }

uint32_t Unread(uint64_t w) { return static_cast<uint32_t>(w); }
uint8_t EpochOf(uint64_t w) { return static_cast<uint8_t>(w >> 56); }
uint64_t NextCounter(uint64_t w) { return (((w & kCounterMask) >> 32) + 1) << 32 & kCounterMask; }

}  // namespace

ChunkRef ChunkRefOf(const ShmMessage& record) {
  ChunkRef ref;
  std::memcpy(&ref.id, record.data, 4);
  std::memcpy(&ref.generation, record.data + 4, 4);
  return ref;
}

void ShmQueue::ReleaseChunkOf(const ShmMessage& record, uint32_t unread) {
  if (record.kind != kChunk) return;
  ChunkRef ref = ChunkRefOf(record);
  chunks_->Release(ref.id, record.size(), ref.generation, unread);
}

std::atomic_ref<uint32_t> ShmQueue::Word32(size_t offset) const {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + offset));
}
std::atomic_ref<uint64_t> ShmQueue::Word64(size_t offset) const {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(base_ + offset));
}
std::atomic_ref<uint64_t> ShmQueue::ReadWord(uint32_t slot) const { return Word64(kSlotsAt + kSlotSize * slot + 80); }
std::atomic_ref<uint64_t> ShmQueue::CommitFlag(uint32_t slot) const {
  return Word64(kSlotsAt + kSlotSize * slot + 88);
}

uint32_t ShmQueue::connections() const { return Word32(kConnections).load(); }
uint32_t ShmQueue::commit_index() const { return Word32(kCommitIndex).load(std::memory_order_acquire); }
uint64_t ShmQueue::epoch() const { return Word64(kEpoch).load(); }

void ShmQueue::InitHeader() {
  std::atomic_ref<uint8_t> constructed(base_[kConstructed]);
  if (constructed.load() != 0) return;
  SpinLock lock(reinterpret_cast<uint32_t*>(base_ + kInitLock));
  std::lock_guard guard(lock);
  if (constructed.load() == 0) {
    Word32(kConnections).store(0);
    constructed.store(1);
  }
}

uint32_t ShmQueue::TakeBit() {
  auto conns = Word32(kConnections);
  uint32_t c = conns.load();
  uint32_t k = 0;
  while (!conns.compare_exchange_weak(c, c | (c + 1))) YieldStep(k);
  return (c | (c + 1)) ^ c;  // the lowest clear bit; 0 when all 32 were taken
}

void ShmQueue::DropBit(uint32_t bit) { Word32(kConnections).fetch_and(~bit); }

// Records are copied word by word, so a copy that races an overwrite is torn but never undefined;
// the commit flag, checked after the copy, tells.
void ShmQueue::LoadRecord(uint32_t slot, ShmMessage* out) const {
  uint64_t words[sizeof(ShmMessage) / 8];
  for (size_t i = 0; i < std::size(words); ++i) {
    words[i] = Word64(kSlotsAt + kSlotSize * slot + 8 * i).load(std::memory_order_relaxed);
  }
  std::memcpy(out, words, sizeof words);
}

void ShmQueue::StoreRecord(uint32_t slot, const ShmMessage& message) const {
  uint64_t words[sizeof(ShmMessage) / 8];
  std::memcpy(words, &message, sizeof words);
  for (size_t i = 0; i < std::size(words); ++i) {
    Word64(kSlotsAt + kSlotSize * slot + 8 * i).store(words[i], std::memory_order_relaxed);
  }
}

// Whether index t may be written into its slot, from the slot's commit flag f and read word w.
ShmQueue::SlotState ShmQueue::Judge(uint32_t t, uint64_t e, uint32_t cc, uint64_t f, uint64_t w) const {
  if (f == 0 || f == FreeFor(t)) return SlotState::kClaimable;
  if (f == Readable(t)) return SlotState::kRetry;  // t was just published: the commit index moved
  if (f != Readable(t - kSlots)) return SlotState::kFull;  // not a state this ring makes; force it
  // The previous lap's record is still there.
  if ((Unread(w) & cc) != 0 && EpochOf(w) == EpochOf(e)) return SlotState::kFull;
  if (Unread(w) == 0) return SlotState::kSettling;  // read by all; its last reader frees it now
  return SlotState::kClaimable;  // left only by receivers that are gone, or by an earlier epoch
}

ShmQueue::PushResult ShmQueue::Push(const ShmMessage& message) {
  auto index = Word32(kCommitIndex);
  const uint64_t e = epoch();
  uint32_t k = 0;
  for (;;) {
    uint32_t cc = connections();
    if (cc == 0) return PushResult::kNoReceiver;
    uint32_t t = index.load();
    uint32_t s = t % kSlots;
    uint64_t f = CommitFlag(s).load(std::memory_order_acquire);
    uint64_t w = ReadWord(s).load();
    SlotState state = Judge(t, e, cc, f, w);
    // A record published as t shows only after its sender claimed t: with the index still at t, no
    // sender wrote it, and the slot is forced like any other state this ring does not make.
    if (state == SlotState::kRetry && index.load(std::memory_order_acquire) == t) state = SlotState::kFull;
    if (state == SlotState::kSettling && k < kSettleSteps) state = SlotState::kRetry;
    if (state == SlotState::kSettling) state = SlotState::kFull;
    if (state == SlotState::kFull) {
      // Trusted only while no other sender has claimed an index meanwhile.
      if (index.load(std::memory_order_acquire) == t) return PushResult::kFull;
    } else if (state == SlotState::kClaimable && index.compare_exchange_strong(t, t + 1)) {
      Publish(t, message, e, cc);
      return PushResult::kPushed;
    }
    YieldStep(k);
  }
}

ShmQueue::PushResult ShmQueue::ForcePush(const ShmMessage& message) {
  auto index = Word32(kCommitIndex);
  const uint64_t e = Word64(kEpoch).fetch_add(kEpochStep) + kEpochStep;
  uint32_t k = 0;
  for (uint32_t pass = 0;; ++pass) {
    uint32_t cc = connections();
    if (cc == 0) return PushResult::kNoReceiver;
    uint32_t t = index.load(std::memory_order_acquire);
    uint32_t s = t % kSlots;
    uint64_t f = CommitFlag(s).load(std::memory_order_acquire);
    uint64_t w = ReadWord(s).load();
    if (f == Readable(t) && index.load(std::memory_order_acquire) != t) {
      YieldStep(k);  // another sender's record: the index moved on
      continue;
    }
    if (f == Readable(t - kSlots) && (Unread(w) & cc) != 0) {
      // Re-checked before anyone is removed: another sender may have taken the index meanwhile.
      if (index.load(std::memory_order_acquire) != t || ReadWord(s).load() != w) {
        YieldStep(k);
        continue;
      }
      OutLine("force_push: k = %u, cc = %u, rem_cc = %u", pass, cc, Unread(w));
      cc = Word32(kConnections).fetch_and(~Unread(w)) & ~Unread(w);
      if (cc == 0) return PushResult::kNoReceiver;
    }
    if (index.compare_exchange_strong(t, t + 1)) {
      Publish(t, message, e, cc);
      return PushResult::kPushed;
    }
    YieldStep(k);
  }
}

void ShmQueue::Publish(uint32_t t, const ShmMessage& message, uint64_t e, uint32_t cc) {
  uint32_t s = t % kSlots;
  auto flag = CommitFlag(s);
  // The flag leaves the old record first: a reader still copying it, or still leaving its read
  // word, sees that the slot moved on before any of it changes.
  const uint64_t old_flag = flag.exchange(FreeFor(t));
  std::atomic_thread_fence(std::memory_order_release);
  auto read_word = ReadWord(s);
  uint64_t w = read_word.load();
  while (!read_word.compare_exchange_weak(w, (e & (uint64_t{0xFF} << 56)) | NextCounter(w) | cc)) {
  }
  if (old_flag == Readable(t - kSlots) && Unread(w) != 0 && chunks_) {
    ShmMessage old;
    LoadRecord(s, &old);
    // Receivers that never read the old record will not give its chunk back.
    ReleaseChunkOf(old, Unread(w));
  }
  StoreRecord(s, message);
  flag.store(Readable(t), std::memory_order_release);
}

bool ShmQueue::LeaveSlot(uint32_t slot, uint64_t flag, uint32_t bit, uint32_t index) {
  auto read_word = ReadWord(slot);
  uint32_t k = 0;
  for (;;) {
    uint64_t w = read_word.load();
    // Only a reader the record waits for may change the slot; once the flag moved it is another's.
    if (CommitFlag(slot).load() != flag || (Unread(w) & bit) == 0) return false;
    uint64_t n = (w & ~kCounterMask & ~uint64_t{bit}) | NextCounter(w);
    if (read_word.compare_exchange_weak(w, n)) {
      if (Unread(n) == 0) {
        uint64_t expected = flag;
        CommitFlag(slot).compare_exchange_strong(expected, FreeFor(index + kSlots));
      }
      return true;
    }
    YieldStep(k);
  }
}

ShmQueue::PopResult ShmQueue::Pop(uint32_t bit, uint32_t& cursor, ShmMessage* out) {
  for (;;) {
    uint32_t s = cursor % kSlots;
    uint64_t f = CommitFlag(s).load(std::memory_order_acquire);
    if (f != Readable(cursor)) {
      if (f == 0) return PopResult::kEmpty;
      uint32_t there = IsReadable(f) ? ~static_cast<uint32_t>(f) : static_cast<uint32_t>(f) - kSlots;
      int32_t ahead = static_cast<int32_t>(there - cursor);
      if (ahead < 0) return PopResult::kEmpty;  // the slot still holds an earlier lap
      if (ahead > 0 || IsReadable(f)) {
        // Senders claim an index before they write its slot, so only a claimed index can have
        // overtaken the cursor. A flag naming one the commit index has not reached was written by no
        // sender: the slot waits for the next one, which overwrites it.
        if (static_cast<int32_t>(commit_index() - there) <= 0) return PopResult::kEmpty;
        return PopResult::kLapped;
      }
      ++cursor;  // read by all before this receiver was counted in: it was not its to read
      continue;
    }
    LoadRecord(s, out);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (CommitFlag(s).load(std::memory_order_relaxed) != f) return PopResult::kLapped;  // overwritten meanwhile
    LeaveSlot(s, f, bit, cursor);
    ++cursor;
    return PopResult::kRecord;
  }
}

bool ShmQueue::SenderMayWaitFor(uint32_t index) const {
  // Read after the receiver left the slot (sequentially consistent, like a sender's loads): a sender
  // that found the slot still unread had read a commit index no larger than this one.
  return Word32(kCommitIndex).load() - index >= kSlots;
}

void ShmQueue::Drain(uint32_t bit, uint32_t& cursor) {
  const uint32_t end = commit_index();
  if (end - cursor > kSlots) cursor = end - kSlots;
  for (; cursor != end; ++cursor) {
    uint32_t s = cursor % kSlots;
    uint64_t f = CommitFlag(s).load(std::memory_order_acquire);
    if (f != Readable(cursor)) continue;
    ShmMessage record;
    LoadRecord(s, &record);
    std::atomic_thread_fence(std::memory_order_acquire);
    uint32_t seen = connections();
    if (CommitFlag(s).load(std::memory_order_relaxed) != f || !LeaveSlot(s, f, bit, cursor)) continue;
    if (record.kind == kChunk && record.size() > ShmMessage::kDataBytes && chunks_) {
      ChunkRef ref = ChunkRefOf(record);
      chunks_->Recycle(ref.id, static_cast<uint64_t>(record.size()), seen, bit, ref.generation);
    }
  }
}

}  // namespace ipc
