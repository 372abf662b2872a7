/*
 * Lets a test turn on the event-log sink and read back what was written to it. EnableEventLog
 * stores the file name in the root's settings, and ReadEventLog finds it again through the same
 * setting, under the machine root. ReadEventLog keeps only lines that are a whole event; each bad
 * line fails the test and reading goes on. ParamsOf narrows an event's parameters to the keys a
 * test expects.
 */
#include "tests/support/event_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/core/machine_root.h"

namespace testing_support {

void EnableEventLog(const TempMachineRoot& root, const std::string& file_name) {
  root.SetSettings({{"event_log", file_name}});
}

std::vector<LoggedEvent> ReadEventLog() {
  std::vector<LoggedEvent> events;
  const std::string file = platform::SettingString("event_log", "");
  // An empty setting means the sink is off, so no events.
  if (file.empty()) return events;
  std::ifstream in(platform::MachineRootDir() / file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Bad JSON gives a discarded value rather than throwing, so it fails the is_object check
    // below.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    // The size of 3 rejects lines with any key beyond these three.
    const bool whole = parsed.is_object() && parsed.size() == 3 && parsed.contains("event") &&
                       parsed.at("event").is_string() && parsed.contains("params") && parsed.at("params").is_object() &&
                       parsed.contains("time_ms") && parsed.at("time_ms").is_number_integer();
    if (!whole) {
      ADD_FAILURE() << "event log line is not one event: " << line.substr(0, 200);
      continue;
    }
    LoggedEvent event;
    event.event = parsed.at("event").get<std::string>();
    event.time_ms = parsed.at("time_ms").get<long long>();
    for (auto& [key, value] : parsed.at("params").items()) {
      if (!value.is_string()) {
        ADD_FAILURE() << "event parameter " << key << " is not text: " << line.substr(0, 200);
        // Only this parameter is dropped; the event itself is still kept.
        continue;
      }
      event.params[key] = value.get<std::string>();
    }
    events.push_back(std::move(event));
  }
  return events;
}

std::map<std::string, std::string> ParamsOf(const LoggedEvent& event,
                                            const std::map<std::string, std::string>& expected) {
  std::map<std::string, std::string> subset;
  for (const auto& [key, value] : expected) {
    // Keys the event lacks are left out, so the subset then differs from `expected`.
    if (auto it = event.params.find(key); it != event.params.end()) subset.emplace(key, it->second);
  }
  return subset;
}

}  // namespace testing_support
