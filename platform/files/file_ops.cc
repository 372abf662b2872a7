#include "platform/files/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

uint32_t ErrorOf(int err, const std::filesystem::path& host) {
  if (err == ENOENT) return MissingEntryError(host);
  if (err == EISDIR) return kErrorAccessDenied;
  return WinErrorFromErrno(err);
}

}  // namespace

uint32_t ReadWholeFile(WStringView path, std::string* bytes) {
  std::optional<HostEntry> entry = LookUpHostPath(path);
  if (!entry) return kErrorPathNotFound;
  if (uint32_t missing = MissingEntryError(*entry)) return missing;
  const std::filesystem::path* host = &entry->path;
  const UniqueFd fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return ErrorOf(errno, *host);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  std::string content;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorOf(errno, *host);
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  *bytes = std::move(content);
  return kErrorSuccess;
}

uint32_t DeleteFile(WStringView path) {
  std::optional<HostEntry> entry = LookUpHostPath(path);
  if (!entry) return kErrorPathNotFound;
  if (uint32_t missing = MissingEntryError(*entry)) return missing;
  const std::filesystem::path* host = &entry->path;
  if (entry->state != HostEntry::State::kFound) {
    struct stat st {};
    if (::lstat(host->c_str(), &st) != 0) return ErrorOf(errno, *host);
    if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  } else if (S_ISDIR(entry->stat.stx_mode)) {
    return kErrorAccessDenied;
  }
  Result<UniqueFd> folder = OpenFolderForWriting(host->parent_path(), FolderMaking::kExisting);
  if (!folder.ok()) return folder.error();
  if (::unlinkat(folder->get(), host->filename().c_str(), 0) != 0) return ErrorOf(errno, *host);
  return kErrorSuccess;
}

uint32_t CreateDirectory(WStringView path) {
  std::optional<std::filesystem::path> host = ToHostPath(path);
  if (!host || !host->has_filename()) return kErrorPathNotFound;
  Result<UniqueFd> parent = OpenFolderForWriting(host->parent_path(), FolderMaking::kExisting);
  if (!parent.ok()) return parent.error();
  if (::mkdirat(parent->get(), host->filename().c_str(), 0755) == 0) return kErrorSuccess;
  const int err = errno;
  if (err == EEXIST) return kErrorAlreadyExists;
  if (err == ENOENT) return kErrorPathNotFound;
  return WinErrorFromErrno(err);
}

}  // namespace platform
