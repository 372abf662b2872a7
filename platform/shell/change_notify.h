// The shell's change notifications (SHChangeNotify). Nothing on the host listens for them, so each
// one is recorded as a line of <machine root>/shell_notifications.jsonl, which tests and the admin
// tool read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::shell {

constexpr int32_t kShcneAssocChanged = 0x08000000;
constexpr uint32_t kShcnfDword = 0x0003;
constexpr uint32_t kShcnfFlush = 0x1000;

// The system's callers pass no items with the events they send, so none are taken.
void ChangeNotify(int32_t event, uint32_t flags);

struct ChangeNotification {
  int32_t event = 0;
  uint32_t flags = 0;
  uint32_t process_id = 0;
};
// In the order they were sent; lines that do not read are skipped.
std::vector<ChangeNotification> RecordedChangeNotifications();

std::string ChangeNotifyRecordPath();

}  // namespace platform::shell
