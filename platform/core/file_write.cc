#include "platform/core/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/core/host_path.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

std::atomic<unsigned> g_sequence{0};

uint32_t MappedErrno(int err) {
  if (err == EISDIR) return kErrorAccessDenied;
  if (err == ENOENT) return kErrorPathNotFound;
  return WinErrorFromErrno(err);
}

}  // namespace

uint32_t WriteWholeFile(WStringView path, std::string_view bytes) {
  std::optional<std::filesystem::path> host = ToHostPath(path);
  if (!host) return kErrorPathNotFound;
  struct stat st {};
  if (::lstat(host->c_str(), &st) == 0) {
    // A folder cannot be opened as a file, and a read-only file refuses to be replaced.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) return kErrorAccessDenied;
  }

  std::string temporary = host->string() + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(g_sequence++);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return MappedErrno(errno);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(temporary.c_str());
      return MappedErrno(err);
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temporary.c_str(), host->c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return MappedErrno(err);
  }
  return kErrorSuccess;
}

}  // namespace platform
