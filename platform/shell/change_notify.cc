/*
 * Appends each change notification to a file in the machine root as one JSON object per line,
 * carrying the sender's process id, and reads the lines back in file order.
 */
#include "platform/shell/change_notify.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/core/json_parse.h"
#include "platform/core/machine_root.h"
#include "platform/core/small_file.h"
#include "platform/core/thread_info.h"
#include "platform/files/append_file.h"

namespace platform::shell {
namespace {

constexpr const char* kRecordName = "shell_notifications.jsonl";

}  // namespace

std::string ChangeNotifyRecordPath() { return (MachineRootDir() / kRecordName).string(); }

void ChangeNotify(int32_t event, uint32_t flags) {
  nlohmann::json line = {{"event", event}, {"flags", flags}, {"process_id", CurrentProcessId()}};
  // The sender learns nothing of a notification's fate, so a record that cannot be written is lost.
  AppendToRootFile(kRecordName, line.dump() + "\n");
}

std::vector<ChangeNotification> RecordedChangeNotifications() {
  std::vector<ChangeNotification> notifications;
  std::optional<std::string> bytes = ReadSmallFile(ChangeNotifyRecordPath());
  if (!bytes) return notifications;
  std::istringstream lines(*bytes);
  // Each line is parsed on its own. A line that is not an object with integer "event" and "flags"
  // is skipped, and a "process_id" that is not an unsigned number reads as 0.
  for (std::string text; std::getline(lines, text);) {
    nlohmann::json line = ParseJsonText(text).value;
    if (!line.is_object() || !line.value("event", nlohmann::json()).is_number_integer() ||
        !line.value("flags", nlohmann::json()).is_number_integer()) {
      continue;
    }
    const nlohmann::json process = line.value("process_id", nlohmann::json());
    notifications.push_back({line["event"].get<int32_t>(), line["flags"].get<uint32_t>(),
                             process.is_number_unsigned() ? process.get<uint32_t>() : 0u});
  }
  return notifications;
}

}  // namespace platform::shell
