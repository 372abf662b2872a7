// A named many-to-many broadcast channel in shared memory between the processes of one machine.
// Receivers connect and each gets every message sent while it is connected; senders connect, send
// and close. A message of up to 64 bytes is one ring record; a longer one travels in a shared chunk
// (only its reference in the ring), or, when no chunk is free, in 64-byte fragments.
//
// Shared objects, all named after the channel N and taking "Global" or "Local" by the global flag:
// the queue region "__QU_CONN__64__8__" + N (ShmQueue), the message counter "__AC_CONN__" + N, and
// the waiters "__CC_CONN__" (connections), "__WT_CONN__" (room to write) and "__RD_CONN__" (records
// to read) + N. Connection ids come from the machine-wide "__CA_CONN__"; chunks from the global
// chunk storages.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/shm_buffer.h"
#include "ipc/shm_memory.h"
#include "ipc/shm_process_state.h"
#include "ipc/shm_queue.h"
#include "ipc/shm_reassembly.h"
#include "ipc/shm_waiter.h"
#include "ipc/spin_wait.h"

namespace ipc {

class ShmChannel {
 public:
  enum Mode { kSender = 0, kReceiver = 1 };

  ShmChannel() = default;
  ~ShmChannel() { Close(); }
  ShmChannel(const ShmChannel&) = delete;
  ShmChannel& operator=(const ShmChannel&) = delete;

  // Whether some process holds channel `name` of the namespace: every receiver holds its queue for
  // as long as it is connected, so a channel nobody holds has nobody to send to. Asked without
  // opening (or making) anything of the channel.
  static bool Exists(const std::string& name, bool global);

  // Failures leave a channel that cannot connect; each is reported by its line.
  void Open(const std::string& name, bool global, ShmProcessState* state = nullptr);
  bool Connect(int mode);
  // Sends `size` bytes. Time-out 0: a full ring is overwritten at once (the receivers that have not
  // read the overwritten record are removed); above 0: waits that long for room per record first,
  // and for one of its own chunks to come back when none is free.
  bool Send(uint64_t timeout_ms, const void* data, size_t size);
  // The next message from another channel object, waiting up to `timeout_ms` per wait; empty on
  // time-out, on failure and when Disconnect ends the wait.
  ShmBuffer Recv(uint64_t timeout_ms);
  // May come from another thread while Recv waits.
  void Disconnect();
  void Close();

  uint32_t connection_id() const { return connection_id_; }
  uint32_t receiver_bit() const { return bit_; }

 private:
  enum class Take { kRecord, kNone, kLapped };
  bool PushRecord(uint64_t timeout_ms, const ShmMessage& record);
  // A chunk for an n-byte message. With a time-out, and while chunks this end sent are still being
  // read, waits for one to come back when none is free (rather than cutting the message into
  // fragments: its receivers give chunks back at their own pace), and when it has a few megabytes
  // in flight already.
  ShmChunkStorage::Chunk ReserveChunk(uint64_t timeout_ms, size_t n);
  Take TakeRecord(uint64_t timeout_ms, ShmMessage* record);
  // The receiver lost its place (removed by a forced push, or lapped): it says so and starts again
  // from the newest record.
  void Rejoin(const char* why);
  bool ConnectReceiver();

  std::string name_;
  ShmProcessState* state_ = nullptr;
  uint32_t connection_id_ = 0;
  ShmWaiter connection_waiter_;
  ShmWaiter write_waiter_;
  ShmWaiter read_waiter_;
  SpinWait send_spin_;
  SpinWait receive_spin_;
  shm::Handle message_counter_;
  shm::Handle region_;
  ShmQueue queue_;
  std::mutex receive_mutex_;  // the receiver's bit, cursor and reassembly
  uint32_t bit_ = 0;
  uint32_t cursor_ = 0;
  ShmReassembly reassembly_;
  std::vector<ShmChunkStorage::Chunk> sent_chunks_;  // this end's chunks its receivers may still hold
  uint32_t sent_chunk_size_ = 0;                      // their chunk size
};

}  // namespace ipc
