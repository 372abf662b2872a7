/*
 * Holds fault rules in the order they came, under one mutex, with a stop flag that ends sleeps.
 * Add checks a JSON rule and appends it; Take gives each request the first rule that matches and
 * counts it down; Delay sleeps on a condition variable that Stop wakes, so a shutdown need not
 * wait out long delays.
 */
#include "tools/devserver/fault_plan.h"

#include <nlohmann/json.hpp>

namespace devserver {

bool FaultPlan::Add(const nlohmann::json& rule, std::string* error) {
  FaultRule fault;
  // at() and get() throw on a missing path or a wrong type; the catch turns that into the error
  // text.
  try {
    fault.path = rule.at("path").get<std::string>();
    if (rule.contains("times")) fault.remaining = rule.at("times").get<int>();
    if (rule.contains("delay_ms")) fault.delay_ms = rule.at("delay_ms").get<int>();
    if (rule.contains("status")) fault.status = rule.at("status").get<int>();
    if (rule.contains("body")) fault.body = rule.at("body").get<std::string>();
    if (rule.contains("size")) fault.size = rule.at("size").get<int64_t>();
    if (rule.contains("rate")) fault.rate = rule.at("rate").get<int64_t>();
    if (rule.contains("header_bytes")) fault.header_bytes = rule.at("header_bytes").get<int64_t>();
    if (rule.contains("chunked")) fault.chunked = rule.at("chunked").get<bool>();
    if (rule.contains("content_type")) fault.content_type = rule.at("content_type").get<std::string>();
    if (rule.contains("unless_user_agent")) fault.unless_user_agent = rule.at("unless_user_agent").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    *error = e.what();
    return false;
  }
  // Without "times" the rule keeps -1, every request; 0 or anything below -1 is refused.
  if (fault.remaining == 0 || fault.remaining < -1 || fault.delay_ms < 0) {
    *error = "times must be positive and delay_ms not negative";
    return false;
  }
  if ((fault.size && *fault.size < 0) || fault.rate < 0 || fault.header_bytes < 0) {
    *error = "size, rate and header_bytes must not be negative";
    return false;
  }
  if (fault.status && (*fault.status < 100 || *fault.status > 599)) {
    *error = "status must be an HTTP status";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(std::move(fault));
  return true;
}

void FaultPlan::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

// Rules are tried in order, so an earlier "*" rule shadows later ones for one path. A rule without
// unless_user_agent never equals a string and so is never skipped.
std::optional<FaultRule> FaultPlan::Take(const std::string& path, const std::string& user_agent) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->path != "*" && it->path != path) continue;
    if (it->unless_user_agent == user_agent) continue;
    // Copied before counting down, so the caller gets the rule even when this use erases it:
    // "times": 2 leaves 1 after the first request, and the second erases it; -1 is never counted.
    FaultRule taken = *it;
    if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

bool FaultPlan::Delay(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate form returns true once stopped_ is set, false on timeout; negated, true means
  // the whole delay passed. Once stopped, every later Delay returns false at once.
  return !stopped_signal_.wait_for(lock, delay, [this] { return stopped_; });
}

void FaultPlan::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  stopped_signal_.notify_all();
}

}  // namespace devserver
