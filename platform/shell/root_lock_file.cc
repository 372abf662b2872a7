/*
 * Opens or creates a lock file in the machine root with O_NOFOLLOW, then uses fstat to check that
 * the opened object is a regular file.
 */
#include "platform/shell/root_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"

namespace platform {

Result<UniqueFd> OpenRootLockFile(const char* name) {
  const std::string path = (MachineRootDir() / name).string();
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file.valid()) {
    const int err = errno;
    // With O_NOFOLLOW, a link at the name fails with ELOOP, which becomes access denied; any other
    // errno goes through WinErrorFromErrno.
    return Result<>::Failure(err == ELOOP ? kErrorAccessDenied : WinErrorFromErrno(err), "open " + path);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Result<>::Failure(kErrorAccessDenied, path + " is not a plain file");
  }
  return file;
}

}  // namespace platform
