// Puts fragmented messages together, per receiving channel. A fragment that does not continue its
// message where it stopped (a first fragment missed, one lost between) drops the whole message, so
// a message is delivered whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc/shm_message.h"

namespace ipc {

class ShmReassembly {
 public:
  // Takes a kFirstFragment or kNextFragment record; returns the whole message with its last one.
  std::optional<std::vector<uint8_t>> Add(const ShmMessage& record, const std::string& channel);
  void Clear() { partial_.clear(); }
  size_t pending() const { return partial_.size(); }

 private:
  struct Partial {
    uint32_t sender_id = 0;
    int32_t next_remain = 0;  // the remain the next fragment must carry
    size_t total = 0;
    std::vector<uint8_t> bytes;
  };
  std::unordered_map<uint32_t, Partial> partial_;  // by message id
};

}  // namespace ipc
