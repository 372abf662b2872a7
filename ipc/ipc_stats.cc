/*
 * Keeps per-route send and receive counts for this run and adds them to totals stored as registry
 * values under the product key. CountSend and CountRecv update the live maps under separate
 * mutexes. SaveSendStats and SaveRecvStats read the stored text, merge it into the live map,
 * serialize it under the lock and write it back. The stored text is a JSON array of [key, value]
 * pairs sorted by from, to and msg_id. Text that does not parse, or any bad entry, makes the
 * stored totals count as empty.
 */
#include "ipc/ipc_stats.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "ipc/json_fields.h"
#include "platform/core/json_parse.h"

using platform::WString;

namespace ipc {
namespace {

using nlohmann::json;

constexpr char16_t kSendValue[] = u"ipc_send_analysis";
constexpr char16_t kRecvValue[] = u"ipc_recv_analysis";

json KeyJson(const IpcStatKey& key) { return {{"from", key.from}, {"msg_id", key.msg_id}, {"to", key.to}}; }

IpcStatKey KeyOf(const json& j) {
  return {ToInt32(Member(j, "from"), "from"), ToInt32(Member(j, "to"), "to"), ToInt32(Member(j, "msg_id"), "msg_id")};
}

// With this order the same totals give the same text, whatever order the map iterates in.
bool KeyLess(const IpcStatKey& a, const IpcStatKey& b) {
  return std::tie(a.from, a.to, a.msg_id) < std::tie(b.from, b.to, b.msg_id);
}

template <typename Map, typename ValueJson>
std::string StatsText(const Map& stats, ValueJson value_json) {
  std::vector<typename Map::const_iterator> entries;
  for (auto it = stats.begin(); it != stats.end(); ++it) entries.push_back(it);
  std::sort(entries.begin(), entries.end(), [](auto a, auto b) { return KeyLess(a->first, b->first); });
  json array = json::array();
  for (auto it : entries) array.push_back(json::array({KeyJson(it->first), value_json(it->second)}));
  return array.dump();
}

template <typename Map, typename ValueOf>
std::optional<Map> ParseStats(std::string_view text, ValueOf value_of) {
  platform::ParsedJson<json> parsed = platform::ParseJsonText(text);
  if (parsed.error == platform::JsonParseError::kTooDeep) TLOG("ipc: stored statistics refused: {}", parsed.message);
  const json& j = parsed.value;
  if (!j.is_array()) return std::nullopt;
  Map stats;
  try {
    for (const json& entry : j) {
      // One malformed entry discards every entry, not just itself; elements past the second are
      // ignored.
      if (!entry.is_array() || entry.size() < 2) return std::nullopt;
      auto value = value_of(entry[1]);
      stats.emplace(KeyOf(entry[0]), value);  // a repeated key keeps the first entry
    }
  } catch (const JsonFieldError&) {
    return std::nullopt;
  }
  return stats;
}

// The product's base key, under HKEY_CURRENT_USER.
WString ProductKey() { return base::MultiInst::Instance().GetRegKey(base::kComponentProduct); }

// A missing value reads as the string DEFAULT_VALUE, which does not parse as a JSON array and so
// yields no stored totals.
std::string StoredText(const char16_t* value_name) {
  return base::WideToUtf8(
      base::reg::GetString(base::reg::Hive::kCurrentUser, ProductKey(), value_name, u"DEFAULT_VALUE"));
}

void Store(const char16_t* value_name, const std::string& text) {
  const WString key = ProductKey();
  if (key.empty()) {
    TLOG("ipc: statistics not stored: the product environment is not set up");
    return;
  }
  // Written over the old value, so a run that ends between read and write loses no totals.
  base::reg::SetString(base::reg::Hive::kCurrentUser, key, value_name, base::Utf8ToWide(text));
}

}  // namespace

void MergeSendStats(SendStats& live, const SendStats& stored) {
  for (const auto& [key, s] : stored) {
    // operator[] adds an entry for a route seen only in the stored totals, so routes absent from
    // this run are kept.
    SendStat& entry = live[key];
    entry.total += s.total;
    entry.success += s.success;
  }
}

void MergeRecvStats(RecvStats& live, const RecvStats& stored) {
  for (const auto& [key, s] : stored) {
    RecvStat& entry = live[key];
    const uint64_t total = entry.total + s.total;
    // A weighted mean. For example, a live total of 2 with avg 10 and a stored total of 6 with avg
    // 30 give (20 + 180) / 8 = 25. Integer division truncates, and the zero guard covers two empty
    // entries.
    entry.avg_cost = total == 0 ? 0 : (entry.total * entry.avg_cost + s.total * s.avg_cost) / total;
    entry.total = total;
  }
}

std::string SendStatsText(const SendStats& stats) {
  return StatsText(stats, [](const SendStat& s) { return json{{"success", s.success}, {"total", s.total}}; });
}

std::string RecvStatsText(const RecvStats& stats) {
  return StatsText(stats, [](const RecvStat& s) { return json{{"avg_cost", s.avg_cost}, {"total", s.total}}; });
}

std::optional<SendStats> ParseSendStats(std::string_view text) {
  return ParseStats<SendStats>(text, [](const json& v) {
    return SendStat{ToUint64(Member(v, "total"), "total"), ToUint64(Member(v, "success"), "success")};
  });
}

std::optional<RecvStats> ParseRecvStats(std::string_view text) {
  return ParseStats<RecvStats>(text, [](const json& v) {
    return RecvStat{ToUint64(Member(v, "total"), "total"), ToUint64(Member(v, "avg_cost"), "avg_cost")};
  });
}

void IpcQualityMonitor::CountSend(const IpcStatKey& key, bool accepted) {
  std::lock_guard lock(send_mutex_);
  SendStat& entry = send_[key];
  ++entry.total;
  if (accepted) ++entry.success;
}

void IpcQualityMonitor::CountRecv(const IpcStatKey& key, std::optional<uint64_t> send_time_us, uint64_t now_us) {
  // Latency is 0 without a send time or when the sender's clock reads at or after this one's, so
  // clock skew cannot wrap the unsigned difference.
  const uint64_t latency = send_time_us && *send_time_us < now_us ? now_us - *send_time_us : 0;
  std::lock_guard lock(recv_mutex_);
  RecvStat& entry = recv_[key];
  // A running mean. For example, with total 3, avg 100 and latency 200 it gives (300 + 200) / 4 =
  // 125, truncated by integer division.
  entry.avg_cost = (entry.total * entry.avg_cost + latency) / (entry.total + 1);
  ++entry.total;
}

SendStats IpcQualityMonitor::send_stats() const {
  std::lock_guard lock(send_mutex_);
  return send_;
}

RecvStats IpcQualityMonitor::recv_stats() const {
  std::lock_guard lock(recv_mutex_);
  return recv_;
}

void IpcQualityMonitor::SaveSendStats() {
  // The registry is read before the lock is taken, so counting is not held up by it; after the
  // merge the live map holds the sums that are written back.
  const SendStats stored = ReadStoredSendStats();
  std::string text;
  {
    std::lock_guard lock(send_mutex_);
    MergeSendStats(send_, stored);
    text = SendStatsText(send_);
  }
  Store(kSendValue, text);
}

void IpcQualityMonitor::SaveRecvStats() {
  const RecvStats stored = ReadStoredRecvStats();
  std::string text;
  {
    std::lock_guard lock(recv_mutex_);
    MergeRecvStats(recv_, stored);
    text = RecvStatsText(recv_);
  }
  Store(kRecvValue, text);
}

// Stored text that is unreadable or malformed counts as no totals, so the next save writes only
// this run's counts over it.
SendStats IpcQualityMonitor::ReadStoredSendStats() { return ParseSendStats(StoredText(kSendValue)).value_or(SendStats{}); }

RecvStats IpcQualityMonitor::ReadStoredRecvStats() { return ParseRecvStats(StoredText(kRecvValue)).value_or(RecvStats{}); }

}  // namespace ipc
