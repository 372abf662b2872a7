#include "tools/program_standin/root_owner_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform/core/no_destructor.h"
#include "platform/core/unique_fd.h"
#include "platform/objects/holder_lock.h"

namespace program_standin {

void EndWithRootOwner() {
  const char* path = std::getenv(kRootOwnerLockEnv);
  if (path == nullptr || *path == '\0') return;
  // Kept open until the process ends: the shared lock on it lasts as long as the process.
  static platform::NoDestructor<platform::UniqueFd> lock(::open(path, O_RDONLY | O_CLOEXEC));
  if (!lock->valid()) {
    if (errno == ENOENT) {
      ::kill(::getpid(), SIGTERM);  // the owner removed it on its way out
    } else {
      std::cerr << "tessaro-program-standin: " << path << ": " << std::strerror(errno) << ", not watched\n";
    }
    return;
  }
  // Held from now until the process ends: an owner's probe cannot pass while this stand-in lives,
  // however late it hears of the owner's going.
  if (!platform::WaitLockFile(lock->get(), F_RDLCK)) {
    std::cerr << "tessaro-program-standin: " << path << ": " << std::strerror(errno) << ", not watched\n";
    return;
  }
  std::thread([fd = lock->get()] {
    int taken;
    do {
      taken = ::flock(fd, LOCK_SH);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
      std::cerr << "tessaro-program-standin: root owner's lock: " << std::strerror(errno) << ", not watched\n";
      return;
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

}  // namespace program_standin
