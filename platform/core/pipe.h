// A pipe whose two ends close with their owners.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "platform/core/unique_fd.h"

namespace platform {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec; false, with errno, when no pipe could be made.
inline bool MakePipe(Pipe* pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe->read = UniqueFd(fds[0]);
  pipe->write = UniqueFd(fds[1]);
  return true;
}

}  // namespace platform
