#include "platform/files/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

bool Fail(uint32_t* error, uint32_t code) {
  if (error) *error = code;
  return false;
}

// A link where a file is to be written is refused (ELOOP under O_NOFOLLOW), never written through.
bool FailWithErrno(uint32_t* error, int err) {
  return Fail(error, err == ELOOP ? kErrorAccessDenied : WinErrorFromErrno(err));
}

bool Succeed(uint32_t* error) {
  if (error) *error = kErrorSuccess;
  return true;
}

// A read-only file or a folder at the path: what Windows refuses to replace or write.
bool RefusesReplacement(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR));
}

void SyncFolder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool CopyAcross(const fs::path& from, const fs::path& to, uint32_t* error) {
  std::error_code ec;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return FailWithErrno(error, ec.value());
  int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return FailWithErrno(error, err);
  }
  ::close(fd);
  if (::unlink(from.c_str()) != 0) return FailWithErrno(error, errno);
  return true;
}

// machine.json "faults": {"SetEndOfFile": true}: a disk that fills while the blocks are reserved.
bool ReservationFaultSwitchedOn() {
  const nlohmann::json machine = MachineJson();
  const auto faults = machine.find("faults");
  return faults != machine.end() && faults->is_object() && faults->value("SetEndOfFile", false);
}

// Reserves the blocks of the file's first `length` bytes, as NTFS does for a file's length. False
// (errno set) only when the disk has no room for them; file systems that cannot reserve at all are
// left sparse.
bool ReserveBlocks(int fd, int64_t length) {
  if (ReservationFaultSwitchedOn()) {
    static_cast<void>(::fallocate(fd, 0, 0, length / 2));  // what was free when the disk filled
    errno = ENOSPC;
    return false;
  }
  if (::fallocate(fd, 0, 0, length) == 0) return true;
  return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
}

}  // namespace

std::unique_ptr<HostFile> HostFile::Open(const fs::path& path, HostFileMode mode, uint32_t* error) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case HostFileMode::kRead: flags |= O_RDONLY; break;
    case HostFileMode::kReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
    case HostFileMode::kCreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
  }
  if (mode != HostFileMode::kRead && RefusesReplacement(path)) {
    Fail(error, kErrorAccessDenied);
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    FailWithErrno(error, errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    Fail(error, kErrorAccessDenied);  // a folder is never opened as a file
    return nullptr;
  }
  Succeed(error);
  return std::unique_ptr<HostFile>(new HostFile(fd));
}

HostFile::~HostFile() { ::close(fd_); }

int64_t HostFile::WriteAt(int64_t offset, const void* bytes, int64_t count, uint32_t* error) {
  const char* next = static_cast<const char*>(bytes);
  int64_t written = 0;
  Succeed(error);
  while (written < count) {
    ssize_t n = ::pwrite(fd_, next + written, static_cast<size_t>(count - written), offset + written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FailWithErrno(error, n < 0 ? errno : ENOSPC);
      break;
    }
    written += n;
  }
  return written;
}

int64_t HostFile::ReadAt(int64_t offset, void* bytes, int64_t count) {
  for (;;) {
    ssize_t n = ::pread(fd_, bytes, static_cast<size_t>(count), offset);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int64_t HostFile::Length() {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool CreateFixedLengthFile(const fs::path& path, int64_t length, uint32_t* error) {
  if (length < 0) return Fail(error, kErrorInvalidParameter);
  std::error_code ec;
  if (path.has_parent_path() && !fs::is_directory(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Fail(error, ec.value() == EEXIST ? kErrorPathNotFound : WinErrorFromErrno(ec.value()));
  }
  if (RefusesReplacement(path)) return Fail(error, kErrorAccessDenied);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return FailWithErrno(error, errno);
  struct stat before {};
  if (::fstat(fd, &before) != 0 || ::ftruncate(fd, length) != 0) {
    int err = errno;
    ::close(fd);
    return FailWithErrno(error, err);
  }
  if (length > 0 && !ReserveBlocks(fd, length)) {
    int err = errno;
    // The blocks taken before the disk filled go back with the length the file had: a failed
    // reservation must not leave the disk full.
    static_cast<void>(::ftruncate(fd, std::min<int64_t>(before.st_size, length)));
    ::close(fd);
    return FailWithErrno(error, err);
  }
  if (::close(fd) != 0) return FailWithErrno(error, errno);
  return Succeed(error);
}

bool MoveFileReplacing(const fs::path& from, const fs::path& to, uint32_t* error) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return FailWithErrno(error, errno);
  if (RefusesReplacement(to)) return Fail(error, kErrorAccessDenied);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (errno != EXDEV) return FailWithErrno(error, errno);
    if (!CopyAcross(from, to, error)) return false;
  }
  SyncFolder(to.parent_path());
  return Succeed(error);
}

bool CanReadAndWrite(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return false;
  return ::access(path.c_str(), R_OK | W_OK) == 0;
}

uint32_t DeleteHostFile(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return WinErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (::unlink(path.c_str()) != 0) return WinErrorFromErrno(errno);
  return kErrorSuccess;
}

}  // namespace platform
