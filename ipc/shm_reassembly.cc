/*
 * Rebuilds messages sent as fragment records, keyed by message id in one map. A first fragment
 * opens or restarts an entry. Each continuation must come from the same sender and carry the
 * expected remain, or the entry is dropped. The last fragment hands back the assembled bytes and
 * removes the entry.
 */
#include "ipc/shm_reassembly.h"

#include <algorithm>

#include "ipc/report_line.h"

namespace ipc {
namespace {

constexpr size_t kCleanupAbove = 1024;
constexpr int64_t kStaleDistance = 8192;
// Bytes reserved ahead for a message: more only as its fragments arrive.
constexpr size_t kInitialReserve = 64 * 1024;

}  // namespace

std::optional<std::vector<uint8_t>> ShmReassembly::Add(const ShmMessage& record, const std::string& channel) {
  const int64_t n = record.size();
  if (record.kind == kFirstFragment) {
    // A first fragment must carry more than one record's data; a message that fits in one record
    // is never fragmented.
    if (n <= ShmMessage::kDataBytes) {
      ErrLine("fail: recv, r_size = %d", static_cast<int>(n));
      return std::nullopt;
    }
    if (partial_.size() > kCleanupAbove) {
      // Left by senders that died between fragments.
      std::erase_if(partial_, [&](const auto& entry) {
        // Ids are compared by their wrapped 32-bit difference, so wrap-around counts as near:
        // entry id 4294967290 against msg_id 10 gives -16 and is kept, while 20000 against 10 is
        // erased.
        return std::abs(int64_t{static_cast<int32_t>(entry.first - record.msg_id)}) > kStaleDistance;
      });
    }
    Partial& p = partial_[record.msg_id];
    p.sender_id = record.sender_id;
    p.total = static_cast<size_t>(n);
    // Each fragment carries kDataBytes, so the next one must show remain smaller by exactly that
    // much.
    p.next_remain = record.remain - ShmMessage::kDataBytes;
    p.bytes.clear();
    p.bytes.reserve(std::min(p.total, kInitialReserve));
    p.bytes.insert(p.bytes.end(), record.data, record.data + ShmMessage::kDataBytes);
    return std::nullopt;
  }
  auto it = partial_.find(record.msg_id);
  if (it == partial_.end()) {
    ErrLine("[recv] %s: message %u arrived without its start, dropped", channel.c_str(), record.msg_id);
    return std::nullopt;
  }
  Partial& p = it->second;
  if (record.sender_id != p.sender_id || record.remain != p.next_remain) {
    ErrLine("[recv] %s: message %u lost a fragment, dropped", channel.c_str(), record.msg_id);
    partial_.erase(it);
    return std::nullopt;
  }
  // Only the last fragment may carry fewer than kDataBytes.
  const size_t take = static_cast<size_t>(std::min<int64_t>(n, ShmMessage::kDataBytes));
  p.bytes.insert(p.bytes.end(), record.data, record.data + take);
  if (record.remain > 0) {
    p.next_remain -= ShmMessage::kDataBytes;
    return std::nullopt;
  }
  std::vector<uint8_t> whole = std::move(p.bytes);
  partial_.erase(it);
  return whole;
}

}  // namespace ipc
