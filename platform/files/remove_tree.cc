#include "platform/files/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

// Removes `name` in the folder `parent` with everything below it, each step relative to the folder
// it is in, so a link put anywhere in the tree is removed, never followed. 0 or the errno.
int RemoveEntryAt(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR) return errno;
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? 0 : errno;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return errno;
  fd.release();  // the stream's now
  int first_error = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const int err = RemoveEntryAt(::dirfd(dir), entry->d_name);
    if (err != 0 && first_error == 0) first_error = err;
  }
  ::closedir(dir);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first_error == 0) first_error = errno;
  return first_error;
}

}  // namespace

uint32_t RemoveTree(WStringView windows_path) {
  auto host = ToHostPath(windows_path);
  if (!host || !host->has_filename()) return kErrorPathNotFound;
  Result<UniqueFd> parent = OpenFolderForWriting(host->parent_path(), FolderMaking::kExisting);
  if (!parent.ok()) return parent.error() == kErrorPathNotFound ? kErrorSuccess : parent.error();
  const int err = RemoveEntryAt(parent->get(), host->filename().c_str());
  return err == 0 ? kErrorSuccess : WinErrorFromErrno(err);
}

}  // namespace platform
