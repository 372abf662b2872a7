#include "platform/core/file_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/core/host_path.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

constexpr int kNameAttempts = 8;

uint32_t MappedErrno(int err) {
  if (err == EISDIR) return kErrorAccessDenied;
  if (err == ENOENT) return kErrorPathNotFound;
  return WinErrorFromErrno(err);
}

// "<path>.tmp" and 16 random hex digits: another account cannot guess it ahead of the write.
std::string TemporaryName(const std::filesystem::path& path) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random ^= static_cast<uint64_t>(::getpid()) << 32 ^ reinterpret_cast<uintptr_t>(&random);
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".tmp%016" PRIx64, random);
  return path.string() + suffix;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// The rename is only lasting once the folder's entry is on disk.
void SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

uint32_t WriteHostFile(const std::filesystem::path& host_path, std::string_view bytes,
                       std::optional<std::filesystem::perms> perms) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = TemporaryName(host_path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return MappedErrno(errno);
  }
  if (fd < 0) return MappedErrno(EEXIST);
  bool ok = WriteAll(fd, bytes) &&
            (!perms || ::fchmod(fd, static_cast<mode_t>(*perms) & 07777) == 0) && ::fdatasync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temporary.c_str(), host_path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return MappedErrno(err);
  }
  SyncFolder(host_path.parent_path());
  return kErrorSuccess;
}

uint32_t WriteWholeFile(WStringView path, std::string_view bytes) {
  std::optional<std::filesystem::path> host = ToHostPath(path);
  if (!host) return kErrorPathNotFound;
  struct stat st {};
  if (::lstat(host->c_str(), &st) == 0) {
    // A folder cannot be opened as a file, and a read-only file refuses to be replaced.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) return kErrorAccessDenied;
  }
  return WriteHostFile(*host, bytes);
}

}  // namespace platform
