// Faults of the analytics endpoint, asked for through the control interface. A rule takes a
// request after it has been read and decoded; it may be limited to an event code and/or a log_id
// and to its next `times` requests (-1: every one until the rules are cleared). The first matching
// rule of a request is used up. `delay_ms` waits before the rule's answer. A held connection is
// closed after `hold_ms` (kDefaultHoldMs, longer than the client's receive time-out): a client that
// has shut its sending side down leaves no trace when it closes, so the hold cannot wait for that.
//
//   {"mode": "reply-fail", "times": 3}               the verdict "failed" (-1)
//   {"mode": "close-silent", "event_code": "x"}      close without a reply
//   {"mode": "garbage"}                              bytes that are no reply frame
//   {"mode": "hold-open", "hold_ms": 5000}          the reply, then the connection kept open
//   {"mode": "reset", "log_id": "6B29FC40-..."}      the connection reset, no reply
//   {"mode": "delay", "delay_ms": 2000}              the reply, late
//   {"mode": "refuse"}                               connections refused until the rules are cleared
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devserver {

enum class AnalyticsMode { kReply, kReplyFail, kCloseSilent, kGarbage, kHoldOpen, kReset, kDelay, kRefuse };

// "ok" for kReply, else the mode's name in the rules.
const char* AnalyticsModeName(AnalyticsMode mode);

inline constexpr int kDefaultHoldMs = 5000;

struct AnalyticsFault {
  AnalyticsMode mode = AnalyticsMode::kReply;
  std::optional<std::string> event_code;
  std::optional<std::string> log_id;
  int remaining = -1;
  int delay_ms = 0;
  int hold_ms = kDefaultHoldMs;
};

// The rule of its JSON form; nothing, with `error` set, when the form is wrong.
std::optional<AnalyticsFault> ParseAnalyticsFault(const nlohmann::json& rule, std::string* error);

class AnalyticsFaults {
 public:
  void Add(AnalyticsFault fault);
  void Clear();
  // The first rule matching the request, with one of its requests used up; none: a plain reply.
  // A request that did not decode has no event code or log_id, so only rules without them match.
  AnalyticsFault Take(const std::optional<std::string>& event_code, const std::optional<std::string>& log_id);
  bool refusing() const;

 private:
  mutable std::mutex mutex_;
  std::deque<AnalyticsFault> rules_;
  bool refusing_ = false;
};

}  // namespace devserver
