/*
 * Wraps open-file-description locks on the first byte of a file, retrying any fcntl call a signal
 * interrupts.
 */
#include "platform/objects/holder_lock.h"

#include <cerrno>

namespace platform {
namespace {

struct flock Range(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  // Every call covers this same single byte, so setting a new type converts the existing lock
  // instead of adding another.
  range.l_len = 1;
  return range;
}

int Control(int fd, int command, struct flock* range) {
  int rc;
  do rc = ::fcntl(fd, command, range);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool TryLockFile(int fd, short type) {
  struct flock range = Range(type);
  return Control(fd, F_OFD_SETLK, &range) == 0;
}

bool WaitLockFile(int fd, short type) {
  struct flock range = Range(type);
  return Control(fd, F_OFD_SETLKW, &range) == 0;
}

void UnlockFile(int fd) {
  struct flock range = Range(F_UNLCK);
  Control(fd, F_OFD_SETLK, &range);
}

bool FileLockedByOthers(int fd) {
  struct flock range = Range(F_WRLCK);
  // GETLK reports only locks that would conflict; a write request conflicts with any other lock,
  // so F_UNLCK means none.
  return Control(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

}  // namespace platform
