#include "platform/files/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/core/machine_folder.h"
#include "platform/core/machine_json.h"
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

// A read-only file or a folder at `name` in the folder: what Windows refuses to replace or write.
bool RefusesReplacement(const UniqueFd& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR));
}

void SyncFolder(const UniqueFd& folder) {
  UniqueFd readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) ::fsync(readable.get());
}

// The folder a file is written in, refused when it leads out of the machine (machine_folder.h).
Result<UniqueFd> FolderOf(const fs::path& path, FolderMaking making) {
  return OpenFolderForWriting(path.has_parent_path() ? path.parent_path() : fs::path("."), making);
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
  // A file to be written is opened in its folder, once that is known to stay within the machine.
  UniqueFd folder;
  if (mode != HostFileMode::kRead) {
    Result<UniqueFd> opened = FolderOf(path, FolderMaking::kExisting);
    if (!opened.ok()) {
      Fail(error, opened.error());
      return nullptr;
    }
    folder = std::move(*opened);
    if (RefusesReplacement(folder, path.filename().string())) {
      Fail(error, kErrorAccessDenied);
      return nullptr;
    }
  }
  int fd;
  do {
    fd = folder.valid() ? ::openat(folder.get(), path.filename().c_str(), flags, 0644)
                        : ::open(path.c_str(), flags, 0644);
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
  Result<UniqueFd> folder = FolderOf(path, FolderMaking::kMakeMissing);
  if (!folder.ok()) return Fail(error, folder.error());
  const std::string name = path.filename().string();
  if (RefusesReplacement(*folder, name)) return Fail(error, kErrorAccessDenied);
  int fd = ::openat(folder->get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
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
  Result<UniqueFd> from_folder = FolderOf(from, FolderMaking::kExisting);
  if (!from_folder.ok()) return Fail(error, from_folder.error());
  Result<UniqueFd> to_folder = FolderOf(to, FolderMaking::kExisting);
  if (!to_folder.ok()) return Fail(error, to_folder.error());
  const std::string from_name = from.filename().string();
  const std::string to_name = to.filename().string();
  struct stat st {};
  if (::fstatat(from_folder->get(), from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FailWithErrno(error, errno);
  }
  if (RefusesReplacement(*to_folder, to_name)) return Fail(error, kErrorAccessDenied);
  if (::renameat(from_folder->get(), from_name.c_str(), to_folder->get(), to_name.c_str()) != 0) {
    if (errno != EXDEV) return FailWithErrno(error, errno);
    // Across file systems the copy goes by name: the folders as the kernel found them.
    std::optional<fs::path> from_real = OpenedFolderPath(*from_folder);
    std::optional<fs::path> to_real = OpenedFolderPath(*to_folder);
    if (!from_real || !to_real) return Fail(error, kErrorPathNotFound);
    if (!CopyAcross(*from_real / from_name, *to_real / to_name, error)) return false;
  }
  SyncFolder(*to_folder);
  return Succeed(error);
}

bool RenameReplacing(const fs::path& from, const fs::path& to, uint32_t* error) {
  Result<UniqueFd> from_folder = FolderOf(from, FolderMaking::kExisting);
  if (!from_folder.ok()) return Fail(error, from_folder.error());
  Result<UniqueFd> to_folder = FolderOf(to, FolderMaking::kExisting);
  if (!to_folder.ok()) return Fail(error, to_folder.error());
  const std::string from_name = from.filename().string();
  const std::string to_name = to.filename().string();
  if (RefusesReplacement(*to_folder, to_name)) return Fail(error, kErrorAccessDenied);
  if (::renameat(from_folder->get(), from_name.c_str(), to_folder->get(), to_name.c_str()) != 0) {
    return FailWithErrno(error, errno);
  }
  return Succeed(error);
}

bool CanReadAndWrite(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return false;
  return ::access(path.c_str(), R_OK | W_OK) == 0;
}

uint32_t DeleteHostFile(const fs::path& path) {
  Result<UniqueFd> folder = FolderOf(path, FolderMaking::kExisting);
  if (!folder.ok()) return folder.error();
  const std::string name = path.filename().string();
  struct stat st {};
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return WinErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0) return WinErrorFromErrno(errno);
  return kErrorSuccess;
}

}  // namespace platform
