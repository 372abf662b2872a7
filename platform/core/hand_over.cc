#include "platform/core/hand_over.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/unique_fd.h"

namespace platform {

void HandToFolderOwner(int folder, int made) {
  if (::geteuid() != 0) return;
  struct stat owner {};
  struct stat now {};
  if (::fstat(folder, &owner) != 0 || owner.st_uid == 0) return;
  if (::fstat(made, &now) != 0 || now.st_uid == owner.st_uid) return;
  // A file with a second name elsewhere may be anyone's: it stays as it is.
  if (!S_ISDIR(now.st_mode) && now.st_nlink != 1) return;
  // Through the descriptor: whatever has been put at the name since is never touched.
  static_cast<void>(::fchownat(made, "", owner.st_uid, owner.st_gid, AT_EMPTY_PATH));
}

void HandMadeFolderToOwner(int folder, const char* name) {
  if (::geteuid() != 0) return;
  // A folder cannot have a second name, so what opens here is the folder made, or one the
  // folder's owner put there, never a file of root's linked in.
  const UniqueFd made(::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.valid()) HandToFolderOwner(folder, made.get());
}

}  // namespace platform
