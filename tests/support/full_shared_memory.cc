/*
 * Gives the calling process a nearly full /dev/shm of its own. It enters a mount namespace of its
 * own, mounts a 256k tmpfs over /dev/shm, and fills it with page-sized writes until one falls
 * short. It then truncates the filler to leave the requested pages free. Fail keeps the failing
 * step with errno's text.
 */
#include "tests/support/full_shared_memory.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace testing_support {
namespace {

bool Fail(std::string* why, const std::string& step) {
  *why = step + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool UseFullSharedMemory(size_t free_pages, std::string* why) {
  if (::unshare(CLONE_NEWNS) != 0) return Fail(why, "unshare(CLONE_NEWNS)");
  // Mounts made here stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail(why, "make / private");
  if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=1777") != 0) {
    return Fail(why, "mount a tmpfs on /dev/shm");
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  int fd = ::open("/dev/shm/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(why, "make the filler");
  const std::vector<char> bytes(static_cast<size_t>(page), 'x');
  off_t size = 0;
  while (::write(fd, bytes.data(), bytes.size()) == page) size += page;
  // For example, with 64 pages written and free_pages 2, kept is 62 pages. It turns negative when
  // more pages are asked for than were written.
  const off_t kept = size - static_cast<off_t>(free_pages) * page;
  // The loop must have ended on ENOSPC; a stop for any other reason counts as failure.
  if (errno != ENOSPC || kept < 0 || ::ftruncate(fd, kept) != 0) {
    ::close(fd);
    return Fail(why, "fill /dev/shm");
  }
  ::close(fd);
  return true;
}

}  // namespace testing_support
