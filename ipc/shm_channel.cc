#include "ipc/shm_channel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "ipc/report_line.h"
#include "platform/core/wide_text.h"
#include "platform/objects/named_object.h"

namespace ipc {
namespace {

// remain is a signed 32-bit field.
constexpr size_t kMaxMessage = 0x7FFFFFFF;
// A sender waiting for a chunk is woken when one of its receivers gives a chunk back to an empty
// list, or gives back any chunk of a size senders keep only a few of in flight; one that came free
// elsewhere is found at the next of these steps.
constexpr uint64_t kChunkWaitStepMs = 1;
// Bytes of long messages one sender keeps in flight before it waits for its receivers to give a
// chunk back. A stream then goes round a few warm chunks instead of all 32 of the region: each
// chunk's pages cost a fault apiece at their first touch in every process, and 32 large chunks
// outgrow the processor's caches.
constexpr uint64_t kBytesInFlight = uint64_t{2} << 20;

size_t ChunksInFlight(uint32_t c) {
  return static_cast<size_t>(std::clamp<uint64_t>(kBytesInFlight / c, 2, ShmChunkStorage::kChunks));
}

std::string QueueName(const std::string& name) { return "__QU_CONN__64__8__" + name; }

}  // namespace

bool ShmChannel::Exists(const std::string& name, bool global) {
  return platform::NamedObject::Exists(platform::ObjectKind::kFileMapping,
                                       platform::Utf8ToUtf16(shm::KernelName(QueueName(name), global)));
}

void ShmChannel::Open(const std::string& name, bool global, ShmProcessState* state) {
  Close();
  name_ = name;
  state_ = state ? state : &ShmProcessState::ForCurrentRoot();
  connection_id_ = state_->NextConnectionId();
  const std::pair<ShmWaiter*, const char*> waiters[] = {
      {&connection_waiter_, "__CC_CONN__"}, {&write_waiter_, "__WT_CONN__"}, {&read_waiter_, "__RD_CONN__"}};
  // Opened when first needed: most channel ends only ever broadcast on some of them.
  for (auto [waiter, prefix] : waiters) {
    waiter->set_global(global);
    waiter->Name(prefix + name);
  }
  message_counter_.GetMem("__AC_CONN__" + name, sizeof(uint32_t), global);
  if (region_.GetMem(QueueName(name), ShmQueue::kRegionSize, global)) {
    if (region_.size() < ShmQueue::kRegionSize) {
      ErrLine("fail: queue region %s has %zd bytes", QueueName(name).c_str(), region_.size());
      return;
    }
    queue_ = ShmQueue(region_.get(), &state_->chunks());
    queue_.InitHeader();
  }
}

bool ShmChannel::Connect(int mode) {
  if (mode == kReceiver) return ConnectReceiver();
  if (bit_ != 0) Disconnect();
  return queue_.valid();
}

bool ShmChannel::ConnectReceiver() {
  if (!queue_.valid()) return false;
  {
    std::lock_guard lock(receive_mutex_);
    if (bit_ == 0) {
      bit_ = queue_.TakeBit();
      if (bit_ == 0) return false;  // 32 receivers already
      cursor_ = queue_.commit_index();
    }
  }
  read_waiter_.Hold();  // senders broadcast on it after every record
  connection_waiter_.Broadcast();
  return true;
}

bool ShmChannel::Send(uint64_t timeout_ms, const void* data, size_t size) {
  if (!data || size == 0 || size > kMaxMessage) {
    ErrLine("fail: send(%p, %zd)", data, static_cast<ssize_t>(size));
    return false;
  }
  if (name_.empty()) {
    ErrLine("fail: send, queue_of(h) == nullptr");
    return false;
  }
  if (!queue_.valid()) {
    ErrLine("fail: send, queue_of(h)->elems() == nullptr");
    return false;
  }
  const uint32_t conns = queue_.connections();
  if (conns == 0) {
    ErrLine("fail: send, there is no receiver on this connection.");
    return false;
  }
  if (!message_counter_.get()) {
    ErrLine("fail: send, info_of(h)->acc() == nullptr");
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  ShmMessage record;
  record.sender_id = connection_id_;
  record.msg_id = std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(message_counter_.get())).fetch_add(1);
  constexpr size_t kData = ShmMessage::kDataBytes;

  if (size > kData) {
    ShmChunkStorage::Chunk chunk = ReserveChunk(timeout_ms, size);
    if (chunk.payload) {
      ShmChunkStorage::Fill(chunk, bytes, size);
      record.remain = static_cast<int32_t>(size - kData);
      record.kind = kChunk;
      std::memcpy(record.data, &chunk.id, 4);
      std::memcpy(record.data + 4, &chunk.generation, 4);
      return PushRecord(timeout_ms, record);
    }
  }
  // Fragments: 64 bytes each, the last one zero-filled behind its bytes.
  for (size_t offset = 0; offset < size; offset += kData) {
    const size_t take = std::min(kData, size - offset);
    record.remain = static_cast<int32_t>(static_cast<int64_t>(size) - static_cast<int64_t>(offset + kData));
    record.kind = size <= kData ? kSingle : offset == 0 ? kFirstFragment : kNextFragment;
    std::memset(record.data, 0, kData);
    std::memcpy(record.data, bytes + offset, take);
    if (!PushRecord(timeout_ms, record)) return false;
  }
  return true;
}

ShmChunkStorage::Chunk ShmChannel::ReserveChunk(uint64_t timeout_ms, size_t n) {
  ShmChunkStorage& chunks = state_->chunks();
  const uint32_t c = ShmChunkStorage::ChunkSizeFor(n);
  if (c != sent_chunk_size_) {
    sent_chunks_.clear();
    sent_chunk_size_ = c;
  }
  // This end's chunks that a connected receiver has still to give back.
  auto outstanding = [&] {
    const uint32_t conns = queue_.connections();
    std::erase_if(sent_chunks_, [&](const ShmChunkStorage::Chunk& sent) {
      return !chunks.Held(sent.id, n, sent.generation, conns);
    });
    return sent_chunks_.size();
  };
  ShmChunkStorage::Chunk chunk;
  auto attempt = [&] {
    if (!chunk.payload) chunk = chunks.Reserve(n, queue_.connections());
    return chunk.payload != nullptr;
  };
  if (timeout_ms == 0) {
    attempt();
  } else {
    const size_t window = ChunksInFlight(c);
    auto ready = [&] { return (sent_chunks_.size() < window || outstanding() < window) && attempt(); };
    // Chunks held elsewhere, or by receivers that have left, may never come back: only this end's
    // own, held by its connected receivers, are waited for.
    auto waiting = [&] { return !ready() && outstanding() > 0; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (waiting() && std::chrono::steady_clock::now() < deadline) {
      // Ended without a chunk: the last one came free with none for this message, or a quit.
      if (write_waiter_.WaitIf(waiting, kChunkWaitStepMs) && !chunk.payload) break;
    }
    if (!chunk.payload) attempt();  // the window is a preference: past the time-out, any free chunk
  }
  if (chunk.payload) sent_chunks_.push_back(chunk);
  return chunk;
}

bool ShmChannel::PushRecord(uint64_t timeout_ms, const ShmMessage& record) {
  bool pushed = false;
  auto attempt = [&] { return pushed = queue_.Push(record) == ShmQueue::PushResult::kPushed; };
  if (!attempt() && timeout_ms > 0) {
    send_spin_.Run(attempt, [&] {
      write_waiter_.WaitIf([&] { return !attempt(); }, timeout_ms);
      return pushed;
    });
  }
  if (!pushed) {
    OutLine("force_push: msg_id = %zd, remain = %d, size = %zd", static_cast<ssize_t>(record.msg_id), record.remain,
            static_cast<ssize_t>(record.kind == kChunk ? 0 : ShmMessage::kDataBytes));
    if (queue_.ForcePush(record) != ShmQueue::PushResult::kPushed) return false;
  }
  SpinWait::NoteHandover(read_waiter_.Broadcast());
  return true;
}

ShmChannel::Take ShmChannel::TakeRecord(uint64_t timeout_ms, ShmMessage* record) {
  Take taken = Take::kNone;
  auto attempt = [&] {
    switch (queue_.Pop(bit_, cursor_, record)) {
      case ShmQueue::PopResult::kRecord: taken = Take::kRecord; break;
      case ShmQueue::PopResult::kLapped: taken = Take::kLapped; break;
      case ShmQueue::PopResult::kEmpty: taken = Take::kNone; break;
    }
    return taken != Take::kNone;
  };
  if (!attempt() && timeout_ms > 0) {
    receive_spin_.Run(attempt, [&] {
      read_waiter_.WaitIf([&] { return !attempt(); }, timeout_ms);
      return taken != Take::kNone;
    });
  }
  return taken;
}

void ShmChannel::Rejoin(const char* why) {
  ErrLine("[recv] %s: %s at record %u, reconnecting", name_.c_str(), why, cursor_);
  reassembly_.Clear();
  if ((queue_.connections() & bit_) != 0) {
    queue_.Drain(bit_, cursor_);
    write_waiter_.Broadcast();
  } else {
    bit_ = queue_.TakeBit();
    cursor_ = queue_.commit_index();
  }
  connection_waiter_.Broadcast();
}

ShmBuffer ShmChannel::Recv(uint64_t timeout_ms) {
  if (name_.empty()) {
    ErrLine("fail: recv, queue_of(h) == nullptr");
    return {};
  }
  std::lock_guard lock(receive_mutex_);
  for (;;) {
    if (bit_ == 0 || !queue_.valid()) return {};
    if ((queue_.connections() & bit_) == 0) {
      Rejoin("removed by a forced push");
      continue;
    }
    ShmMessage record;
    Take taken = TakeRecord(timeout_ms, &record);
    if (taken == Take::kLapped) {
      Rejoin("overtaken by the senders");
      continue;
    }
    if (taken == Take::kNone) return {};
    // Only a sender that found the ring full waits for room, and only for the slot just read.
    if (queue_.SenderMayWaitFor(cursor_ - 1)) write_waiter_.Broadcast();
    if (message_counter_.get() && record.sender_id == connection_id_) continue;  // its own message
    const int64_t n = record.size();
    if (n <= 0 || (record.kind == kSingle && n > ShmMessage::kDataBytes) ||
        (record.kind == kChunk && n <= ShmMessage::kDataBytes)) {
      ErrLine("fail: recv, r_size = %d", static_cast<int>(n));
      return {};
    }
    switch (record.kind) {
      case kSingle: return ShmBuffer(record.data, static_cast<size_t>(n));
      case kChunk: {
        ChunkRef ref = ChunkRefOf(record);
        ShmChunkStorage& chunks = state_->chunks();
        if (!chunks.Find(ref.id, static_cast<uint64_t>(n))) {
          OutLine("fail: shm::handle for large message. msg_id: %zd, buf_id: %zd, size: %zd",
                  static_cast<ssize_t>(record.msg_id), static_cast<ssize_t>(ref.id), static_cast<ssize_t>(n));
          continue;
        }
        const uint32_t seen = queue_.connections();
        ShmBuffer bytes(static_cast<size_t>(n));
        // Copied out before the chunk goes back, so nobody can reuse it under the reader.
        if (!chunks.CopyOut(ref.id, static_cast<uint64_t>(n), ref.generation, bytes.data())) {
          ErrLine("[recv] %s: message %u lost its chunk to a forced push, dropped", name_.c_str(), record.msg_id);
          continue;
        }
        // A sender of this channel may be waiting for a chunk: when none was left, or when it keeps
        // only a few of this size in flight. Otherwise nobody is woken: a broadcast on a waiter no
        // process holds costs a look for its objects.
        const ShmChunkStorage::Recycled recycled =
            chunks.Recycle(ref.id, static_cast<uint64_t>(n), seen, bit_, ref.generation);
        if (recycled == ShmChunkStorage::Recycled::kFreedIntoEmptyList ||
            (recycled == ShmChunkStorage::Recycled::kFreed &&
             ChunksInFlight(ShmChunkStorage::ChunkSizeFor(static_cast<uint64_t>(n))) < ShmChunkStorage::kChunks)) {
          write_waiter_.Broadcast();
        }
        return bytes;
      }
      case kFirstFragment:
      case kNextFragment:
        if (auto whole = reassembly_.Add(record, name_)) return ShmBuffer(whole->data(), whole->size());
        continue;
      default:
        ErrLine("[recv] %s: record of unknown kind %u, dropped", name_.c_str(), record.kind);
        continue;
    }
  }
}

void ShmChannel::Disconnect() {
  for (ShmWaiter* waiter : {&connection_waiter_, &write_waiter_, &read_waiter_}) waiter->QuitWaiting();
  std::lock_guard lock(receive_mutex_);
  if (queue_.valid() && bit_ != 0) {
    // What it leaves unread would otherwise wait for it, and its bit may go to a newcomer.
    queue_.Drain(bit_, cursor_);
    queue_.DropBit(bit_);
    bit_ = 0;
    reassembly_.Clear();
    write_waiter_.Broadcast();  // the records it left are free for a waiting sender
  }
}

void ShmChannel::Close() {
  if (name_.empty()) return;
  Disconnect();
  queue_ = ShmQueue();
  region_.Close();
  connection_waiter_.Close();
  write_waiter_.Close();
  read_waiter_.Close();
  message_counter_.Close();
  sent_chunks_.clear();
  name_.clear();
}

}  // namespace ipc
