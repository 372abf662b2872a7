#include "platform/files/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/core/host_path.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

// A missing entry is 2 when its folder exists and 3 when the folder is missing too, as Windows
// tells the two apart.
uint32_t MissingError(const std::filesystem::path& host) {
  struct stat st {};
  return ::stat(host.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorFileNotFound
                                                                             : kErrorPathNotFound;
}

// The error of an entry the path mapping already found missing, else 0.
uint32_t KnownMissing(const HostEntry& entry) {
  if (entry.state == HostEntry::State::kMissing) return kErrorFileNotFound;
  if (entry.state == HostEntry::State::kFolderMissing) return kErrorPathNotFound;
  return kErrorSuccess;
}

uint32_t ErrorOf(int err, const std::filesystem::path& host) {
  if (err == ENOENT) return MissingError(host);
  if (err == EISDIR) return kErrorAccessDenied;
  return WinErrorFromErrno(err);
}

}  // namespace

uint32_t ReadWholeFile(WStringView path, std::string* bytes) {
  std::optional<HostEntry> entry = LookUpHostPath(path);
  if (!entry) return kErrorPathNotFound;
  if (uint32_t missing = KnownMissing(*entry)) return missing;
  const std::filesystem::path* host = &entry->path;
  int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorOf(errno, *host);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  std::string content;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return ErrorOf(err, *host);
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  *bytes = std::move(content);
  return kErrorSuccess;
}

uint32_t DeleteFile(WStringView path) {
  std::optional<HostEntry> entry = LookUpHostPath(path);
  if (!entry) return kErrorPathNotFound;
  if (uint32_t missing = KnownMissing(*entry)) return missing;
  const std::filesystem::path* host = &entry->path;
  if (entry->state != HostEntry::State::kFound) {
    struct stat st {};
    if (::lstat(host->c_str(), &st) != 0) return ErrorOf(errno, *host);
    if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  } else if (S_ISDIR(entry->stat.stx_mode)) {
    return kErrorAccessDenied;
  }
  if (::unlink(host->c_str()) != 0) return ErrorOf(errno, *host);
  return kErrorSuccess;
}

uint32_t CreateDirectory(WStringView path) {
  std::optional<std::filesystem::path> host = ToHostPath(path);
  if (!host) return kErrorPathNotFound;
  if (::mkdir(host->c_str(), 0755) == 0) return kErrorSuccess;
  const int err = errno;
  if (err == EEXIST) return kErrorAlreadyExists;
  if (err == ENOENT) return kErrorPathNotFound;
  return WinErrorFromErrno(err);
}

}  // namespace platform
