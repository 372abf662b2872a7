#include "platform/process/process_exists.h"

#include <signal.h>

#include <cerrno>

namespace platform {

bool ProcessExists(uint32_t pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace platform
