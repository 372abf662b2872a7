#include "platform/process/process_exists.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/core/small_file.h"

namespace platform {

bool ProcessExists(uint32_t pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::optional<uint64_t> ProcessStartTime(uint32_t pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return std::nullopt;
  std::optional<std::string> stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The name (field 2) may hold blanks and parentheses: the fields after it start past its last ')'.
  size_t at = stat->rfind(')');
  if (at == std::string::npos) return std::nullopt;
  // Field 22 is the start; the first after the name is field 3.
  for (int field = 3; field <= 22; ++field) {
    at = stat->find_first_not_of(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
    if (field < 22) at = stat->find(' ', at);
    if (at == std::string::npos) return std::nullopt;
  }
  uint64_t start = 0;
  const char* end = stat->data() + stat->size();
  if (std::from_chars(stat->data() + at, end, start).ec != std::errc()) return std::nullopt;
  return start;
}

}  // namespace platform
