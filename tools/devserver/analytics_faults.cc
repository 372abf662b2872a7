/*
 * Turns JSON fault rules into AnalyticsFault values and keeps them in a mutex-guarded queue.
 * ParseAnalyticsFault checks a rule's whole form before anything is added. Add keeps "refuse" as a
 * flag and every other mode as a rule. Take hands the first matching rule to a request and uses up
 * one of its times, so the order in which rules are added decides which one wins.
 */
#include "tools/devserver/analytics_faults.h"

#include <algorithm>
#include <array>
#include <utility>
#include <nlohmann/json.hpp>

namespace devserver {
namespace {

// The one table for both directions: it is used to parse rule names and to report mode names.
constexpr std::array<std::pair<AnalyticsMode, const char*>, 8> kModeNames = {{
    {AnalyticsMode::kReply, "ok"},
    {AnalyticsMode::kReplyFail, "reply-fail"},
    {AnalyticsMode::kCloseSilent, "close-silent"},
    {AnalyticsMode::kGarbage, "garbage"},
    {AnalyticsMode::kHoldOpen, "hold-open"},
    {AnalyticsMode::kReset, "reset"},
    {AnalyticsMode::kDelay, "delay"},
    {AnalyticsMode::kRefuse, "refuse"},
}};

// Any other key in a rule is rejected before any value is read.
constexpr const char* kMembers[] = {"mode", "event_code", "log_id", "times", "delay_ms", "hold_ms"};

std::optional<AnalyticsMode> ModeNamed(const std::string& name) {
  for (const auto& [mode, mode_name] : kModeNames) {
    // "ok" names only the plain reply in reports, so a rule cannot ask for it.
    if (name == mode_name && mode != AnalyticsMode::kReply) return mode;
  }
  return std::nullopt;
}

// Returning nullopt_t lets a parser write `return Fail(...)` from a function that returns an
// optional.
std::nullopt_t Fail(std::string* error, std::string reason) {
  *error = std::move(reason);
  return std::nullopt;
}

}  // namespace

const char* AnalyticsModeName(AnalyticsMode mode) {
  for (const auto& [known, name] : kModeNames) {
    if (known == mode) return name;
  }
  return "?";
}

std::optional<AnalyticsFault> ParseAnalyticsFault(const nlohmann::json& rule, std::string* error) {
  if (!rule.is_object()) return Fail(error, "an analytics fault must be a JSON object");
  for (const auto& member : rule.items()) {
    if (std::find(std::begin(kMembers), std::end(kMembers), member.key()) == std::end(kMembers)) {
      return Fail(error, "unknown member \"" + member.key() + "\"");
    }
  }
  AnalyticsFault fault;
  try {
    // A missing "mode" or a wrong type here or below throws a JSON exception, which is caught and
    // becomes `error`.
    const std::optional<AnalyticsMode> mode = ModeNamed(rule.at("mode").get<std::string>());
    if (!mode) return Fail(error, "unknown mode " + rule.at("mode").dump());
    fault.mode = *mode;
    if (rule.contains("event_code")) fault.event_code = rule["event_code"].get<std::string>();
    if (rule.contains("log_id")) fault.log_id = rule["log_id"].get<std::string>();
    fault.remaining = rule.value("times", -1);
    fault.delay_ms = rule.value("delay_ms", 0);
    fault.hold_ms = rule.value("hold_ms", kDefaultHoldMs);
  } catch (const nlohmann::json::exception& e) {
    return Fail(error, e.what());
  }
  // For example, "times": 0 or -2 is refused; -1, the default, means unlimited.
  if (fault.remaining == 0 || fault.remaining < -1) return Fail(error, "\"times\" must be above 0, or -1");
  if (fault.delay_ms < 0) return Fail(error, "\"delay_ms\" must not be negative");
  if (fault.mode == AnalyticsMode::kDelay && fault.delay_ms == 0) return Fail(error, "\"delay\" needs \"delay_ms\"");
  // "hold_ms" is allowed only with hold-open; when it is absent, kDefaultHoldMs stays.
  if (rule.contains("hold_ms") && (fault.mode != AnalyticsMode::kHoldOpen || fault.hold_ms <= 0)) {
    return Fail(error, "\"hold_ms\" is a positive time for \"hold-open\"");
  }
  // A refused connection brings no request to match or count.
  if (fault.mode == AnalyticsMode::kRefuse && rule.size() != 1) return Fail(error, "\"refuse\" takes no other member");
  return fault;
}

void AnalyticsFaults::Add(AnalyticsFault fault) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Refusal is a flag, not a rule, so Take never returns kRefuse; only Clear lifts it.
  if (fault.mode == AnalyticsMode::kRefuse) {
    refusing_ = true;
  } else {
    rules_.push_back(std::move(fault));
  }
}

void AnalyticsFaults::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  rules_.clear();
  refusing_ = false;
}

AnalyticsFault AnalyticsFaults::Take(const std::optional<std::string>& event_code,
                                     const std::optional<std::string>& log_id) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // An unset field matches any request, while a set field must equal the request's value, which
    // an absent value never does.
    if (it->event_code && it->event_code != event_code) continue;
    if (it->log_id && it->log_id != log_id) continue;
    AnalyticsFault taken = *it;
    // For example, with "times": 3 the third Take brings the count to 0 and erases the rule. A
    // copy is returned, so the erase does not affect it. With -1 the count is never decremented.
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return taken;
  }
  // No match gives a default fault: kReply with no delay.
  return AnalyticsFault{};
}

bool AnalyticsFaults::refusing() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return refusing_;
}

}  // namespace devserver
