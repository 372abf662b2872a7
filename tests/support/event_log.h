// The event-log test sink of the current machine root, for tests that check reported events.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_machine_root.h"

namespace testing_support {

struct LoggedEvent {
  std::string event;
  std::map<std::string, std::string> params;
  long long time_ms = 0;
};

// Turns the sink on: events go to <root>/<file_name>.
void EnableEventLog(const TempMachineRoot& root, const std::string& file_name = "events.jsonl");

// The events of the current root's event log in file order; none when the sink is off or nothing
// was written. A line that is not one whole event fails the calling test.
std::vector<LoggedEvent> ReadEventLog();

// The event's parameters under the keys of `expected` (keys it lacks left out): events carry the
// installer's common parameters beside their own keys, so tests compare this subset.
std::map<std::string, std::string> ParamsOf(const LoggedEvent& event,
                                            const std::map<std::string, std::string>& expected);

}  // namespace testing_support
