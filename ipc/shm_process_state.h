// What the channels of one process share: the connection-id counter and the chunk storages.
#pragma once

#include <cstdint>
#include <mutex>

#include "ipc/shm_chunk_storage.h"
#include "ipc/shm_memory.h"

namespace ipc {

class ShmProcessState {
 public:
  // This process's state for the current machine root, kept until the process ends.
  static ShmProcessState& ForCurrentRoot();

  // A connection id unique among the channel objects of every process of the machine root: from
  // the machine-wide counter "__CA_CONN__"; a process that cannot have it (not elevated, and no
  // process holds it yet) makes ids from its process id, which no counter id reaches.
  uint32_t NextConnectionId();
  ShmChunkStorage& chunks() { return chunks_; }

 private:
  std::mutex mutex_;
  bool tried_ = false;
  shm::Handle counter_;
  uint32_t own_ids_ = 0;
  ShmChunkStorage chunks_;
};

}  // namespace ipc
