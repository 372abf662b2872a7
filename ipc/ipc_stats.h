// Per sender, target and message id: packets this process tried to send and those the transport
// took, packets it received and their mean delivery time. At the end of IPC the counts are added
// to running totals kept in the current user's product key, as the JSON texts "ipc_send_analysis"
// and "ipc_recv_analysis": [[{"from","msg_id","to"}, {"success","total"} | {"avg_cost","total"}], ...].
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ipc {

struct IpcStatKey {
  int32_t from = 0;
  int32_t to = 0;
  int32_t msg_id = 0;
  bool operator==(const IpcStatKey&) const = default;
};

struct IpcStatKeyHash {
  size_t operator()(const IpcStatKey& key) const {
    return std::hash<int32_t>()(key.from) ^ std::hash<int32_t>()(key.to) ^ std::hash<int32_t>()(key.msg_id);
  }
};

struct SendStat {
  uint64_t total = 0;
  uint64_t success = 0;
  bool operator==(const SendStat&) const = default;
};

struct RecvStat {
  uint64_t total = 0;
  uint64_t avg_cost = 0;  // microseconds, integer mean
  bool operator==(const RecvStat&) const = default;
};

using SendStats = std::unordered_map<IpcStatKey, SendStat, IpcStatKeyHash>;
using RecvStats = std::unordered_map<IpcStatKey, RecvStat, IpcStatKeyHash>;

// Adds `stored` totals to `live`: counts add up; means are weighted by their totals (an entry whose
// totals are both 0 keeps the mean 0).
void MergeSendStats(SendStats& live, const SendStats& stored);
void MergeRecvStats(RecvStats& live, const RecvStats& stored);

// Stored form: entries ordered by key. Parsing gives nothing for text that is not the stored form
// as a whole; of two entries with one key the first counts.
std::string SendStatsText(const SendStats& stats);
std::string RecvStatsText(const RecvStats& stats);
std::optional<SendStats> ParseSendStats(std::string_view text);
std::optional<RecvStats> ParseRecvStats(std::string_view text);

class IpcQualityMonitor {
 public:
  // After every transport attempt of a send.
  void CountSend(const IpcStatKey& key, bool accepted);
  // For every packet read, also one dropped afterwards. `send_time_us` absent counts as latency 0,
  // and so does a send time in the future (the clocks of two processes disagree).
  void CountRecv(const IpcStatKey& key, std::optional<uint64_t> send_time_us, uint64_t now_us);

  SendStats send_stats() const;
  RecvStats recv_stats() const;

  // Adds the stored totals to this run's counts and stores the sums over the old value.
  void SaveSendStats();
  void SaveRecvStats();

  // The stored totals; empty when none are stored or the stored text is not valid.
  static SendStats ReadStoredSendStats();
  static RecvStats ReadStoredRecvStats();

 private:
  mutable std::mutex send_mutex_;
  SendStats send_;
  mutable std::mutex recv_mutex_;
  RecvStats recv_;
};

}  // namespace ipc
