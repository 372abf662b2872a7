/*
 * Keeps the package host's fault rules in order, under a mutex. Add turns a JSON rule into a
 * PackageFault, filling absent keys with the struct's defaults, which change nothing. Take gives
 * the request handler the first rule whose path, method and range start match, and counts down
 * that rule's uses.
 */
#include "tools/devserver/package_faults.h"

#include <nlohmann/json.hpp>

namespace devserver {

bool PackageFaults::Add(const nlohmann::json& rule, std::string* error) {
  if (!rule.is_object()) {
    *error = "a package fault must be a JSON object";
    return false;
  }
  PackageFault fault;
  // value() throws when a key is present with the wrong type, for example "times": "2". The catch
  // turns that into a refusal with the library's message.
  try {
    fault.path = rule.value("path", std::string("*"));
    fault.method = rule.value("method", std::string());
    fault.range_start = rule.value("range_start", int64_t{-1});
    fault.remaining = rule.value("times", -1);
    if (rule.contains("status")) fault.status = rule["status"].get<int>();
    fault.reset_after = rule.value("reset_after", int64_t{-1});
    fault.ignore_range = rule.value("ignore_range", false);
    fault.no_length = rule.value("no_length", false);
    fault.zero_length = rule.value("zero_length", false);
    fault.no_ranges = rule.value("no_ranges", false);
    fault.rate = rule.value("rate", int64_t{0});
    fault.stall_after = rule.value("stall_after", int64_t{-1});
    fault.stall_ms = rule.value("stall_ms", int64_t{-1});
    fault.delay_ms = rule.value("delay_ms", int64_t{0});
    fault.change_content = rule.value("change_content", false);
  } catch (const nlohmann::json::exception& e) {
    *error = e.what();
    return false;
  }
  // A rule with times 0 is refused. Negative values other than -1 are accepted and act as
  // unlimited, because only remaining > 0 counts down.
  if (fault.remaining == 0) {
    *error = "\"times\" must be above 0, or -1";
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  rules_.push_back(std::move(fault));
  return true;
}

void PackageFaults::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  rules_.clear();
}

PackageFault PackageFaults::Take(const std::string& path, const std::string& method, int64_t range_start) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    if (rule->path != "*" && rule->path != path) continue;
    if (!rule->method.empty() && rule->method != method) continue;
    if (rule->range_start != -1 && rule->range_start != range_start) continue;
    PackageFault taken = *rule;
    // Erasing invalidates `rule`, so the copy is taken first and returned right away. With times
    // 2, the first match leaves 1 use and the second match erases the rule.
    if (rule->remaining > 0 && --rule->remaining == 0) rules_.erase(rule);
    return taken;
  }
  return PackageFault{};
}

}  // namespace devserver
